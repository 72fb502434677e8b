/*
 * Checks stored paths component by component and converts them to and from native ones.
 */
#include "expapply/Paths.h"

namespace expapply {

bool isSafeRelativePath(std::string_view path) {
  if (path.empty() || path.size() > kMaxPathLength) return false;
  for (const char c : path) {
    // The cast keeps UTF-8 bytes from 0x80 up from counting as negative where char is signed.
    if (c == '\\' || c == ':' || static_cast<unsigned char>(c) < 0x20) return false;
  }
  size_t start = 0;
  bool first = true;
  // `<=` allows one more pass after a trailing '/', so "a/" yields an empty component and is
  // refused.
  while (start <= path.size()) {
    const size_t end = std::min(path.find('/', start), path.size());
    const std::string_view component = path.substr(start, end - start);
    if (component.empty() || component == "." || component == "..") return false;
    if (first && component == kStagingFolder) return false;
    first = false;
    start = end + 1;
  }
  return true;
}

std::filesystem::path toNativePath(std::string_view path) {
  // char8_t makes the library read the bytes as UTF-8, not the native narrow encoding.
  return std::filesystem::path(std::u8string(reinterpret_cast<const char8_t*>(path.data()), path.size()));
}

std::string toStoredPath(const std::filesystem::path& path) {
  const std::u8string text = path.generic_u8string();
  return std::string(reinterpret_cast<const char*>(text.data()), text.size());
}

}  // namespace expapply
