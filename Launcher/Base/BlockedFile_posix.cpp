#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "Launcher/Base/BlockedFile.h"
#include "Launcher/Base/FileSystem.h"

namespace Launcher {

// An open file holds nothing against renaming or removal here. What the
// system keeps in use is a folder another file system is mounted on (it
// answers EBUSY); what can refuse is the folder the entry lives in, unless
// it is the running user's own: makeReplaceable gives it the write bit.
RESULT_CODE probeChange(const NativeString& path, std::error_code& error) {
  error.clear();
  struct stat info;
  if (::lstat(path.c_str(), &info) != 0) return SUCCESS;
  const NativeString parent = parentPath(path);
  struct stat holder;
  if (S_ISDIR(info.st_mode) && !parent.empty() && ::stat(parent.c_str(), &holder) == 0 &&
      holder.st_dev != info.st_dev) {
    error = std::make_error_code(std::errc::device_or_resource_busy);
    return FILE_IN_USE;
  }
  if (parent.empty() || ::faccessat(AT_FDCWD, parent.c_str(), W_OK | X_OK, AT_EACCESS) == 0) return SUCCESS;
  const int cause = errno;
  struct stat folder;
  if (::stat(parent.c_str(), &folder) == 0 && folder.st_uid == ::geteuid()) return SUCCESS;
  error.assign(cause, std::generic_category());
  return FILE_ACCESS_DENIED;
}

// Holding a file stops nothing here, so there is never a program to name.
std::vector<std::string> programsHolding(const NativeString&) { return {}; }

}  // namespace Launcher
