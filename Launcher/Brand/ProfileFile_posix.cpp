/*
 * Scans the profile text line by line, remembering whether the current line lies in the wanted
 * section, and returns the first matching key's value.
 */
#include <sstream>
#include <string_view>

#include "Launcher/Brand/ProfileFile.h"
#include "Util/File.h"
#include "Util/Text.h"

namespace Launcher {

namespace {

// Returns a view into the argument, so the underlying line must outlive it. Carriage returns count
// as blanks, which makes Windows line endings work.
std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

}  // namespace

_Util::NativeString readProfileString(const _Util::NativeString& path, const _Util::NativeString& section,
                                      const _Util::NativeString& key) {
  std::string content;
  _Util::readFileText(path, content);
  std::istringstream file(content);
  std::string line;
  bool inSection = false;
  while (std::getline(file, line)) {
    const std::string_view text = trim(line);
    if (text.empty() || text.front() == ';') continue;
    if (text.front() == '[') {
      const auto close = text.find(']');
      // A header without a closing bracket also ends the current section.
      inSection = close != std::string_view::npos && _Util::equalsIgnoreCase(trim(text.substr(1, close - 1)), section);
      continue;
    }
    if (!inSection) continue;
    // Only the first equals sign splits, so "url = a=b" has the value "a=b".
    const auto equals = text.find('=');
    if (equals == std::string_view::npos || !_Util::equalsIgnoreCase(trim(text.substr(0, equals)), key)) continue;
    std::string_view value = trim(text.substr(equals + 1));
    // Quotes go after trimming, so blanks inside them survive. The size check keeps a single quote
    // character from counting as both ends.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
      value = value.substr(1, value.size() - 2);
    return std::string(value);
  }
  return {};
}

}  // namespace Launcher
