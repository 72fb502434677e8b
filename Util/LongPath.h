// The form of a path to hand to the system's file calls. Windows refuses a
// path of MAX_PATH (260) characters or more, and CreateDirectoryW one of
// MAX_PATH - 12, unless the path carries the "\\?\" prefix; the prefix also
// switches off the system's own clean-up of the path ('/' separators, "."
// and ".." components), so a prefixed path is cleaned up here. POSIX systems
// take any path up to PATH_MAX as it is.
//
// Thread-safe: pure functions.
#pragma once

#include <string>
#include <string_view>

#include "Util/NativeString.h"

namespace _Util {

// Paths of this many characters or more get the prefix on Windows.
inline constexpr size_t kLongPathThreshold = 248;

// The Windows rule, available on every platform: an absolute path of
// kLongPathThreshold characters or more becomes "\\?\X:\..." (a drive path)
// or "\\?\UNC\server\share\..." (a network path), with '\' between
// components, runs of separators made one, and "." and ".." folded away (a
// ".." never climbs above the root). A trailing separator stays. Shorter
// paths, relative or drive-relative paths, and paths that already carry a
// "\\?\" or "\\.\" prefix come back unchanged.
std::wstring withLongPathPrefix(std::wstring_view path);

// `path` as this platform's file calls must get it: withLongPathPrefix on
// Windows, unchanged elsewhere.
NativeString longPathSafe(const NativeString& path);

}  // namespace _Util
