#include "Util/LongPath.h"

#include <vector>

namespace _Util {

namespace {

bool isSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

bool isDriveLetter(wchar_t c) { return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z'); }

// The components of `rest`, with "." dropped and ".." taking the one before
// it away, but never one of the first `fixed` (the server and share of a
// network path).
std::vector<std::wstring_view> foldedComponents(std::wstring_view rest, size_t fixed) {
  std::vector<std::wstring_view> components;
  size_t start = 0;
  while (start < rest.size()) {
    size_t end = start;
    while (end < rest.size() && !isSeparator(rest[end])) ++end;
    const std::wstring_view component = rest.substr(start, end - start);
    if (component == L"..") {
      if (components.size() > fixed) components.pop_back();
    } else if (!component.empty() && component != L".") {
      components.push_back(component);
    }
    start = end + 1;
  }
  return components;
}

}  // namespace

std::wstring withLongPathPrefix(std::wstring_view path) {
  if (path.size() < kLongPathThreshold) return std::wstring(path);
  std::wstring prefixed;
  std::wstring_view rest;
  size_t fixed = 0;
  if (path.size() >= 3 && isDriveLetter(path[0]) && path[1] == L':' && isSeparator(path[2])) {
    prefixed = L"\\\\?\\";
    prefixed += path.substr(0, 2);
    rest = path.substr(3);
  } else if (path.size() >= 3 && isSeparator(path[0]) && isSeparator(path[1]) && !isSeparator(path[2])) {
    // "\\?\..." and "\\.\..." are already in the system's own form.
    if ((path[2] == L'?' || path[2] == L'.') && path.size() >= 4 && isSeparator(path[3])) return std::wstring(path);
    prefixed = L"\\\\?\\UNC";
    rest = path.substr(2);
    fixed = 2;
  } else {
    return std::wstring(path);
  }
  const std::vector<std::wstring_view> components = foldedComponents(rest, fixed);
  for (const std::wstring_view component : components) {
    prefixed += L'\\';
    prefixed += component;
  }
  if (isSeparator(path.back()) || components.empty()) prefixed += L'\\';
  return prefixed;
}

}  // namespace _Util
