#include <errno.h>
#include <stdio.h>
#include <sys/statvfs.h>

#include <filesystem>

#include "Launcher/Base/FilePlacement.h"

namespace fs = std::filesystem;

namespace Launcher {

namespace {

// What the copy-allowed move does across volumes: copy, then remove the
// source. A folder is copied whole and only onto a free name. A failed copy
// removes what it created; a source that cannot be removed after a complete
// copy is left behind and the move still counts.
bool copyThenRemove(const NativeString& source, const NativeString& target, std::error_code& error) {
  const fs::file_status status = fs::symlink_status(source, error);
  if (error) return false;
  std::error_code ignored;
  const bool targetExisted = fs::exists(fs::symlink_status(target, ignored));
  if (fs::is_directory(status)) {
    if (targetExisted) {
      error = std::make_error_code(std::errc::file_exists);
      return false;
    }
    fs::copy(source, target, fs::copy_options::recursive | fs::copy_options::copy_symlinks, error);
  } else if (fs::is_symlink(status)) {
    fs::copy_symlink(source, target, error);
  } else {
    fs::copy_file(source, target, fs::copy_options::overwrite_existing, error);
  }
  if (error) {
    if (!targetExisted) fs::remove_all(target, ignored);
    return false;
  }
  fs::remove_all(source, ignored);
  return true;
}

}  // namespace

uint64_t freeDiskSpace(const NativeString& folder) {
  struct statvfs info;
  if (::statvfs(folder.c_str(), &info) != 0) return 0;
  return static_cast<uint64_t>(info.f_bavail) * info.f_frsize;
}

bool moveReplacing(const NativeString& source, const NativeString& target, std::error_code& error) {
  if (::rename(source.c_str(), target.c_str()) == 0) return true;
  if (errno != EXDEV) {
    error.assign(errno, std::generic_category());
    return false;
  }
  return copyThenRemove(source, target, error);
}

bool renameOnVolume(const NativeString& source, const NativeString& target, std::error_code& error) {
  if (::rename(source.c_str(), target.c_str()) == 0) return true;
  error.assign(errno, std::generic_category());
  return false;
}

}  // namespace Launcher
