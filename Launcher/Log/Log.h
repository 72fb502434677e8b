// The diagnostic log: printf-style messages handed to registered sinks. The one
// sink the launcher installs appends to "Output.launcher.log", but only when
// "VKS_LOG_LEVEL" names a level; "VKS_LOG_PATH" picks the folder.
//
// Thread-safety: Log may be called from any thread, also before a sink exists.
// Sinks are added on the main thread before other threads start. Lines written
// by concurrent threads never interleave.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "Util/Format.h"
#include "Util/NativeString.h"

namespace _Util {

enum LogLevel : int32_t {
  LOG_NONE = 0,
  LOG_DEBUG = 1,
  LOG_VERBOSE = 2,
  LOG_INFO = 3,
  LOG_ERROR = 4,
  LOG_FATAL = 5,
};

}  // namespace _Util

namespace Launcher {

using LogSink = std::function<void(_Util::LogLevel, const char*)>;

// Formats once and hands the text to every sink at level "debug". Does nothing
// (formats nothing) while no sink is registered.
void Log(const char* format, ...) LAUNCHER_PRINTF(1, 2);
// The same at `level`, for the few lines a player or a support desk must find
// whatever level the log was switched on with.
void LogAt(_Util::LogLevel level, const char* format, ...) LAUNCHER_PRINTF(2, 3);

void addLogSink(LogSink sink);

// The level a name stands for, ignoring ASCII case; LOG_NONE for null, empty
// or unknown names.
_Util::LogLevel parseLogLevel(const char* name);

// The file sink: reads "VKS_LOG_LEVEL" once, then writes every line while the
// configured level is not LOG_NONE.
void fileLogSink(_Util::LogLevel level, const char* message);

// Appends one line to the log file.
void writeLogFile(_Util::LogLevel level, const char* message);

// Where the log file goes when "VKS_LOG_PATH" names no folder. The log sits
// below the code that knows the launcher's folders, so whoever starts it
// sets this before the first line; it is asked once, at that line.
using LogFolderSource = std::function<_Util::NativeString()>;
void setLogFolderSource(LogFolderSource source);

// The log folder, resolved at the first call: "VKS_LOG_PATH", else what the
// folder source answers; empty (no file) without either.
const _Util::NativeString& logDirectory();

}  // namespace Launcher
