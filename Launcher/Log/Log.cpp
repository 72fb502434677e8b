/*
 * Formats diagnostic messages and passes them to registered sinks, one of which can append them to
 * a file. Log and LogAt go through logV, which walks the sink list; fileLogSink checks the
 * configured level and calls writeLogFile. The list, the folder source and the resolved folder are
 * process-wide statics built on first use. The folder source must therefore be set before the
 * first line is written, because the folder is not resolved again.
 */
#include "Launcher/Log/Log.h"

#include <cstdio>
#include <filesystem>
#include <mutex>
#include <vector>

#include "Util/DiagnosticSink.h"
#include "Util/Environment.h"
#include "Util/File.h"
#include "Util/Text.h"

namespace Launcher {

using _Util::NativeString;

namespace {

// A function-local static exists from its first use, so logging does not depend on the order in
// which globals are constructed.
std::vector<LogSink>& sinks() {
  static std::vector<LogSink> list;
  return list;
}

struct LevelName {
  const char* name;
  _Util::LogLevel level;
};
constexpr LevelName kLevels[] = {
    {"debug", _Util::LOG_DEBUG}, {"verbose", _Util::LOG_VERBOSE}, {"info", _Util::LOG_INFO},
    {"error", _Util::LOG_ERROR}, {"fatal", _Util::LOG_FATAL},
};

const char* levelName(_Util::LogLevel level) {
  for (const LevelName& entry : kLevels)
    if (entry.level == level) return entry.name;
  // Reached for LOG_NONE, which has no table entry; the line's tag is then "[]".
  return "";
}

// Set while this thread resolves the log folder: the write probe behind it
// logs its own failures, and those lines cannot wait for the folder.
thread_local bool t_resolvingDirectory = false;

LogFolderSource& folderSource() {
  static LogFolderSource source;
  return source;
}

NativeString resolveLogDirectory() {
  // A variable that is set but empty counts as unset and falls through to the folder source.
  if (auto path = _Util::getEnv(NSTR("VKS_LOG_PATH")); path && !path->empty()) return *path;
  // Tested first because calling an empty std::function throws; without a source the folder stays
  // empty and no file is written.
  return folderSource() ? folderSource()() : NativeString();
}

bool isSeparator(_Util::NativeChar c) { return c == NSTR('/') || c == NSTR('\\'); }

// Trailing separators of either kind are trimmed before one is added, so "logs" and "logs//" give
// the same path.
NativeString logFilePath(const NativeString& directory) {
  NativeString path = directory;
  while (!path.empty() && isSeparator(path.back())) path.pop_back();
  path += std::filesystem::path::preferred_separator;
  return path + NSTR("Output.launcher.log");
}

void logV(_Util::LogLevel level, const char* format, va_list args) {
  const std::string message = _Util::formatStringV(format, args);
  for (const LogSink& sink : sinks()) sink(level, message.c_str());
}

}  // namespace

void Log(const char* format, ...) {
  if (sinks().empty() || format == nullptr) return;
  va_list args;
  va_start(args, format);
  logV(_Util::LOG_DEBUG, format, args);
  va_end(args);
}

void LogAt(_Util::LogLevel level, const char* format, ...) {
  if (sinks().empty() || format == nullptr) return;
  va_list args;
  va_start(args, format);
  logV(level, format, args);
  va_end(args);
}

void setLogFolderSource(LogFolderSource source) { folderSource() = std::move(source); }

void addLogSink(LogSink sink) {
  sinks().push_back(std::move(sink));
  // The line goes in as an argument of "%s", never as the format, so a percent sign in it is not
  // read as a conversion.
  _Util::setDiagnosticSink([](const char* line) { Log("%s", line); });
}

_Util::LogLevel parseLogLevel(const char* name) {
  if (name == nullptr || *name == '\0') return _Util::LOG_NONE;
  for (const LevelName& entry : kLevels)
    if (_Util::equalsIgnoreCase(name, entry.name)) return entry.level;
  return _Util::LOG_NONE;
}

void fileLogSink(_Util::LogLevel level, const char* message) {
  static const _Util::LogLevel configured = [] {
    const auto value = _Util::getEnv(NSTR("VKS_LOG_LEVEL"));
    // An unknown level name also yields LOG_NONE and keeps the file off.
    return value ? parseLogLevel(_Util::toUtf8(*value).c_str()) : _Util::LOG_NONE;
  }();
  if (configured != _Util::LOG_NONE) writeLogFile(level, message);
}

const NativeString& logDirectory() {
  static const NativeString directory = [] {
    // While this is set, writeLogFile drops this thread's lines before it reaches logDirectory.
    // Otherwise a line logged during resolution would re-enter the initialisation of the same
    // static, which is undefined.
    t_resolvingDirectory = true;
    NativeString resolved = resolveLogDirectory();
    t_resolvingDirectory = false;
    return resolved;
  }();
  return directory;
}

void writeLogFile(_Util::LogLevel level, const char* message) {
  if (message == nullptr || *message == '\0' || t_resolvingDirectory) return;
  const NativeString& directory = logDirectory();
  if (directory.empty()) return;
  // Not ensureDirectories: its failures are logged, which would come back here.
  std::error_code ignored;
  std::filesystem::create_directories(directory, ignored);
  const NativeString path = logFilePath(directory);

  // The whole line goes out in one append-mode write under a process-wide
  // lock, so lines of two threads never mix.
  const std::string line =
      _Util::formatTimestamp() + " [" + levelName(level) + "] " + message + "\r\n";
  static std::mutex writeMutex;
  std::lock_guard<std::mutex> lock(writeMutex);
  // Binary mode keeps the "\r\n" as written; text mode on Windows would turn it into "\r\r\n".
  std::FILE* file = _Util::openFile(path, "ab");
  if (file == nullptr) return;
  std::fwrite(line.data(), 1, line.size(), file);
  std::fclose(file);
}

}  // namespace Launcher
