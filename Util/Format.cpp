/*
 * Formats printf-style arguments into strings that fit the result. The variadic overloads only
 * collect their arguments and pass them to the formatStringV of the same character type. The
 * narrow one measures first and then writes once, while the wide one retries with larger buffers.
 * formatTimestamp builds its text with the narrow overload.
 */
#include "Util/Format.h"

#include <chrono>
#include <cstdio>
#include <cwchar>
#include <vector>

namespace _Util {

std::string formatStringV(const char* format, va_list args) {
  if (format == nullptr) return {};
  va_list counting;
  // A formatting pass uses up its va_list, so measuring works on a copy and args is still fresh
  // for the writing pass.
  va_copy(counting, args);
  const int length = std::vsnprintf(nullptr, 0, format, counting);
  va_end(counting);
  if (length <= 0) return {};
  // One more than the length, for the zero vsnprintf adds: "abc" measures 3, is written into 4 and
  // is cut back to 3.
  std::string out(static_cast<size_t>(length) + 1, '\0');
  std::vsnprintf(out.data(), out.size(), format, args);
  out.resize(static_cast<size_t>(length));
  return out;
}

std::string formatString(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string out = formatStringV(format, args);
  va_end(args);
  return out;
}

std::wstring formatStringV(const wchar_t* format, va_list args) {
  if (format == nullptr) return {};
  // vswprintf cannot measure, so grow the buffer until the text fits.
  std::vector<wchar_t> buffer(256);
  for (;;) {
    va_list attempt;
    va_copy(attempt, args);
    const int length = std::vswprintf(buffer.data(), buffer.size(), format, attempt);
    va_end(attempt);
    if (length >= 0 && static_cast<size_t>(length) < buffer.size()) return std::wstring(buffer.data(), length);
    // A negative length can also mean a character that cannot be converted, which no buffer size
    // cures, so the doubling from 256 stops at 2^28.
    if (buffer.size() >= (size_t{1} << 28)) return {};
    buffer.resize(buffer.size() * 2);
  }
}

std::wstring formatString(const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  std::wstring out = formatStringV(format, args);
  va_end(args);
  return out;
}

std::string formatTimestamp() {
  // One clock read for both the seconds and the milliseconds, so a second
  // boundary between two reads cannot produce a stamp that goes backwards.
  using namespace std::chrono;
  const auto now = time_point_cast<milliseconds>(system_clock::now());
  const auto day = floor<days>(now);
  const year_month_day date{day};
  const hh_mm_ss time{now - day};
  return formatString("%04d-%02u-%02uT%02d:%02d:%02d.%03d", static_cast<int>(date.year()),
                      static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                      static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                      static_cast<int>(time.seconds().count()), static_cast<int>(time.subseconds().count()));
}

}  // namespace _Util
