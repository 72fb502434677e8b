// The platform's native file-system string: UTF-16 on Windows, UTF-8 on POSIX.
// Every path, environment variable and command-line token uses it.
#pragma once

#include <filesystem>
#include <string>

namespace _Util {

using NativeChar = std::filesystem::path::value_type;
using NativeString = std::filesystem::path::string_type;

}  // namespace _Util

#ifdef _WIN32
#define NSTR(text) L##text
#else
#define NSTR(text) text
#endif
