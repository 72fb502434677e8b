#include "Launcher/Base/FileSystem.h"

#include <filesystem>

#include "Launcher/Base/UpdateHost.h"
#include "Launcher/Log/Log.h"

namespace fs = std::filesystem;

namespace Launcher {

bool reportFileSystemError(const char* operation, const std::error_code& error) {
  const std::string text = error.message();
  Log("%s : %s", operation, text.c_str());
  raiseFileError(operation, error.value(), text.c_str());
  return false;
}

bool pathExists(const NativeString& path) {
  std::error_code error;
  const bool exists = fs::exists(path, error);
  return error ? reportFileSystemError("exists", error) : exists;
}

bool isDirectory(const NativeString& path) {
  // A missing path is an answer, not an error.
  std::error_code error;
  const fs::file_status status = fs::status(path, error);
  if (status.type() == fs::file_type::not_found) return false;
  return error ? reportFileSystemError("is_directory", error) : fs::is_directory(status);
}

bool isExistingFile(const NativeString& path) { return pathExists(path) && !isDirectory(path); }

bool createDirectory(const NativeString& path) {
  std::error_code error;
  fs::create_directory(path, error);
  return error ? reportFileSystemError("create_directory", error) : true;
}

bool ensureDirectories(const NativeString& path) {
  if (path.empty()) return false;
  if (isDirectory(path)) return true;
  const NativeString parent = parentPath(path);
  if (!parent.empty() && parent != path && !ensureDirectories(parent)) return false;
  return createDirectory(path);
}

bool removeFile(const NativeString& path, std::error_code* error) {
  if (path.size() < 4) return false;
  std::error_code removeError;
  fs::remove(path, removeError);
  if (removeError) reportFileSystemError("remove", removeError);
  if (error != nullptr) *error = removeError;
  return !pathExists(path);
}

NativeString parentPath(const NativeString& path) {
  fs::path cut(path);
  while (!cut.empty() && !cut.has_filename() && cut.has_relative_path()) cut = cut.parent_path();
  return cut.has_relative_path() ? cut.parent_path().native() : NativeString();
}

}  // namespace Launcher
