// The rules for paths inside a patch and their conversion to native paths.
// A stored path is UTF-8 with '/' between components and never leaves the
// target folder. Pure functions; thread-safe.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace expapply {

// The folder an apply stages new files in, inside the target folder.
inline constexpr std::string_view kStagingFolder = ".expapply-staging";
inline constexpr size_t kMaxPathLength = 4096;

// Non-empty; no empty, "." or ".." component; no leading '/'; no '\\', ':'
// or control character (they mean something else on one platform or the
// other); not inside the staging folder; at most kMaxPathLength bytes.
bool isSafeRelativePath(std::string_view path);

// The native relative path of a stored path.
std::filesystem::path toNativePath(std::string_view path);

// The stored form of a native relative path.
std::string toStoredPath(const std::filesystem::path& path);

}  // namespace expapply
