#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Launcher/Transport/Zip/Unzip.h"

namespace Launcher {

void setEntryTimes(const NativeString& path, std::time_t time) {
  const struct timespec times[2] = {{time, 0}, {time, 0}};
  ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

// Only the permission bits: set-user-ID, set-group-ID and sticky never come
// from an archive.
void setEntryPermissions(const NativeString& path, uint32_t mode) { ::chmod(path.c_str(), mode & 0777); }

bool createSymbolicLink(const NativeString& target, const NativeString& path, std::error_code& error) {
  if (::symlink(target.c_str(), path.c_str()) == 0) return true;
  error.assign(errno, std::generic_category());
  return false;
}

}  // namespace Launcher
