#include "Launcher/Base/FileSystem.h"

#include <filesystem>

#include "Launcher/Base/TransferHost.h"
#include "Launcher/Log/Log.h"

namespace fs = std::filesystem;

namespace Launcher {

bool reportFileSystemError(const char* operation, const std::error_code& error) {
  const std::string text = error.message();
  Log("%s : %s", operation, text.c_str());
  raiseFileError(operation, error.value(), text.c_str());
  return false;
}

bool isExistingFile(const NativeString& path) { return pathExists(path) && !isDirectory(path); }

bool entryExists(const NativeString& path) { return entryKind(path).has_value(); }

bool ensureDirectories(const NativeString& path) {
  if (path.empty()) return false;
  if (isDirectory(path)) return true;
  const NativeString parent = parentPath(path);
  // Creates parents from the top down; the comparison with `path` stops the recursion where a path
  // is its own parent.
  if (!parent.empty() && parent != path && !ensureDirectories(parent)) return false;
  return createDirectory(path);
}

NativeString parentPath(const NativeString& path) {
  // "a/b/" is first cut to "a/b", then yields "a"; a bare root yields an empty path.
  fs::path cut(path);
  while (!cut.empty() && !cut.has_filename() && cut.has_relative_path()) cut = cut.parent_path();
  return cut.has_relative_path() ? cut.parent_path().native() : NativeString();
}

}  // namespace Launcher
