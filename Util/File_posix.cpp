#include "Util/File.h"

namespace _Util {

std::FILE* openFile(const NativeString& path, const char* mode) { return std::fopen(path.c_str(), mode); }

}  // namespace _Util
