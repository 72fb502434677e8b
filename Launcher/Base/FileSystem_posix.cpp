/*
 * Looks at, creates, removes and lists file system entries on POSIX, mostly through
 * std::filesystem with error codes, and through lstat where a link must be seen as itself. A
 * missing path is an ordinary answer; a failed look goes to reportFileSystemError, whose result
 * becomes the answer. Removal tries first and changes permissions only when refused, by way of
 * makeReplaceable and addOwnerWrite.
 */
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "Launcher/Base/FileSystem.h"

namespace fs = std::filesystem;

namespace Launcher {

namespace {

// Adds the owner's write bit to an entry of the running user that lacks it.
void addOwnerWrite(const NativeString& path) {
  struct stat info;
  // A link is left alone because chmod would follow it and change the target instead.
  if (::lstat(path.c_str(), &info) != 0 || S_ISLNK(info.st_mode)) return;
  // The mask 07777 drops the file type bits and keeps the rest, so mode 0444 becomes 0644.
  if (info.st_uid != ::geteuid() || (info.st_mode & S_IWUSR) != 0) return;
  ::chmod(path.c_str(), (info.st_mode & 07777) | S_IWUSR);
}

}  // namespace

bool pathExists(const NativeString& path) {
  std::error_code error;
  const bool exists = fs::exists(path, error);
  return error ? reportFileSystemError("exists", error) : exists;
}

bool isDirectory(const NativeString& path) {
  // A missing path is an answer, not an error.
  std::error_code error;
  const fs::file_status status = fs::status(path, error);
  // not_found can come with a set error code, so it is tested before the error.
  if (status.type() == fs::file_type::not_found) return false;
  return error ? reportFileSystemError("is_directory", error) : fs::is_directory(status);
}

// A link is told before its target matters, so a dangling one still has a kind. Whatever is
// neither link nor folder counts as a file.
std::optional<FolderEntry::Kind> entryKind(const NativeString& path) {
  struct stat info;
  if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
  if (S_ISLNK(info.st_mode)) return FolderEntry::Kind::kLink;
  return S_ISDIR(info.st_mode) ? FolderEntry::Kind::kFolder : FolderEntry::Kind::kFile;
}

std::optional<uint64_t> fileSize(const NativeString& path) {
  std::error_code error;
  const uintmax_t size = fs::file_size(path, error);
  if (error) return std::nullopt;
  return static_cast<uint64_t>(size);
}

bool createDirectory(const NativeString& path) {
  std::error_code error;
  // A folder that already stands there sets no error and so counts as success. Only the last level
  // is created.
  fs::create_directory(path, error);
  return error ? reportFileSystemError("create_directory", error) : true;
}

bool removeFile(const NativeString& path, std::error_code* error) {
  // This refusal leaves `*error` untouched.
  if (path.size() < 4) return false;
  std::error_code removeError;
  fs::remove(path, removeError);
  // Removing an entry needs write access to its folder, so both get the write bit before the one
  // retry.
  if (removeError == std::errc::permission_denied) {
    makeReplaceable(path);
    removeError.clear();
    fs::remove(path, removeError);
  }
  if (removeError) reportFileSystemError("remove", removeError);
  if (error != nullptr) *error = removeError;
  // The answer is a fresh look, so a path that was never there counts as removed.
  return !pathExists(path);
}

bool listFolder(const NativeString& folder, std::vector<FolderEntry>& entries, std::error_code& error) {
  entries.clear();
  error.clear();
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    std::error_code typeError;
    // The entry's own type is read, not its target's. One whose type cannot be told is listed as a
    // file.
    const fs::file_type type = it->symlink_status(typeError).type();
    const FolderEntry::Kind kind = type == fs::file_type::symlink     ? FolderEntry::Kind::kLink
                                   : type == fs::file_type::directory ? FolderEntry::Kind::kFolder
                                                                      : FolderEntry::Kind::kFile;
    entries.push_back({it->path().filename().native(), kind});
  }
  // After a failure midway, `entries` keeps what was read so far.
  return !error;
}

void makeReplaceable(const NativeString& path) {
  addOwnerWrite(path);
  const NativeString parent = parentPath(path);
  if (!parent.empty()) addOwnerWrite(parent);
}

bool pathAcceptable(const NativeString& path) {
  // PATH_MAX includes the terminating NUL, so a path of exactly that length is already too long.
  if (path.size() >= PATH_MAX) return false;
  // The limit of the volume the path would land on: that of its nearest
  // existing folder.
  NativeString existing = parentPath(path);
  while (!existing.empty() && !entryExists(existing)) existing = parentPath(existing);
  const long limit = ::pathconf(existing.empty() ? "/" : existing.c_str(), _PC_NAME_MAX);
  // pathconf answers -1 both for "no limit" and for a failure; NAME_MAX then stands in.
  const size_t nameMax = limit > 0 ? static_cast<size_t>(limit) : NAME_MAX;
  for (const fs::path& component : fs::path(path))
    if (component.native().size() > nameMax) return false;
  return true;
}

}  // namespace Launcher
