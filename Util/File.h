// Opening files by native path with C stdio modes.
#pragma once

#include <cstdio>

#include "Util/NativeString.h"

namespace _Util {

// fopen for a native path; null on failure.
std::FILE* openFile(const NativeString& path, const char* mode);

}  // namespace _Util
