#include <windows.h>

#include <string>

#include "Util/File.h"

namespace _Util {

std::FILE* openFile(const NativeString& path, const char* mode) {
  const std::wstring wideMode(mode, mode + std::char_traits<char>::length(mode));
  return ::_wfopen(path.c_str(), wideMode.c_str());
}

}  // namespace _Util
