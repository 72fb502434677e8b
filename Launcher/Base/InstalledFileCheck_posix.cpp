/*
 * Opens a file first and then asks the descriptor for its status, so type and size belong to the
 * very file that is read afterwards. The descriptor travels as `handle` through read and close.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "Launcher/Base/InstalledFileCheck.h"

namespace Launcher {

InstalledFileCheck::Opened InstalledFileCheck::open(const _Util::NativeString& path) {
  Opened opened;
  // Non-blocking, so that a pipe standing there is never waited on.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  struct stat info;
  if (fd < 0) {
    // Not openable but there (no permission): told apart by its status.
    if (::stat(path.c_str(), &info) != 0) return opened;
    opened.found = S_ISDIR(info.st_mode) ? Found::kFolder : S_ISREG(info.st_mode) ? Found::kUnreadable : Found::kOther;
    opened.size = static_cast<uint64_t>(info.st_size);
    // The size counts only for a regular file, whatever st_size holds.
    opened.sizeKnown = S_ISREG(info.st_mode);
    return opened;
  }
  const bool told = ::fstat(fd, &info) == 0;
  if (!told || !S_ISREG(info.st_mode)) {
    // Folders arrive here because POSIX lets them be opened for reading. Without a status the size
    // stays unknown, which compare reports as kOtherSize.
    opened.found = !told ? Found::kUnreadable : S_ISDIR(info.st_mode) ? Found::kFolder : Found::kOther;
    ::close(fd);
    return opened;
  }
  opened.found = Found::kFile;
  opened.size = static_cast<uint64_t>(info.st_size);
  opened.sizeKnown = true;
  // Ownership passes to compare, which closes it.
  opened.handle = fd;
  return opened;
}

int64_t InstalledFileCheck::read(intptr_t handle, unsigned char* into, size_t size) {
  for (;;) {
    const ssize_t got = ::read(static_cast<int>(handle), into, size);
    // A read interrupted by a signal is repeated.
    if (got >= 0 || errno != EINTR) return got;
  }
}

void InstalledFileCheck::close(intptr_t handle) { ::close(static_cast<int>(handle)); }

}  // namespace Launcher
