// printf-style formatting into growable strings, and the UTC time stamp shared
// by the log file and telemetry. Stateless and thread-safe.
#pragma once

#include <cstdarg>
#include <string>

#if defined(__GNUC__)
#define LAUNCHER_PRINTF(fmt, args) __attribute__((format(printf, fmt, args)))
#else
#define LAUNCHER_PRINTF(fmt, args)
#endif

namespace _Util {

// No upper bound on the result's length; an empty result for an empty format.
std::string formatString(const char* format, ...) LAUNCHER_PRINTF(1, 2);
std::string formatStringV(const char* format, va_list args);
std::wstring formatString(const wchar_t* format, ...);
std::wstring formatStringV(const wchar_t* format, va_list args);

// UTC "YYYY-MM-DDTHH:MM:SS.mmm", for example 2024-03-05T14:07:09.042.
std::string formatTimestamp();

}  // namespace _Util
