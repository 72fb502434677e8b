#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "Launcher/Transport/Download/OutputFile.h"

namespace Launcher {

OutputFile::~OutputFile() { close(); }

bool OutputFile::open(const _Util::NativeString& path, Mode mode) {
  close();
  const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (mode == Mode::kTruncate ? O_TRUNC : 0) |
                    (mode == Mode::kCreateNew ? O_EXCL : 0);
  int fd;
  do {
    fd = ::open(path.c_str(), flags, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    error_.assign(errno, std::generic_category());
    failure_ = errno == EEXIST || errno == EACCES || errno == EPERM ? Failure::kTaken
               : errno == ENOENT                                    ? Failure::kNoFolder
                                                                    : Failure::kOther;
    return false;
  }
  failure_ = Failure::kNone;
  error_.clear();
  handle_ = fd;
  return true;
}

int64_t OutputFile::seekToEnd() {
  if (!isOpen()) return -1;
  const off_t end = ::lseek(static_cast<int>(handle_), 0, SEEK_END);
  return end < 0 ? -1 : static_cast<int64_t>(end);
}

bool OutputFile::truncate() {
  if (!isOpen()) return false;
  const int fd = static_cast<int>(handle_);
  return ::ftruncate(fd, 0) == 0 && ::lseek(fd, 0, SEEK_SET) == 0;
}

bool OutputFile::write(const char* data, size_t size) {
  if (!isOpen()) return false;
  while (size > 0) {
    const ssize_t written = ::write(static_cast<int>(handle_), data, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      error_.assign(written < 0 ? errno : ENOSPC, std::generic_category());
      return false;
    }
    data += written;
    size -= static_cast<size_t>(written);
  }
  return true;
}

bool OutputFile::resize(uint64_t size) {
  return isOpen() && ::ftruncate(static_cast<int>(handle_), static_cast<off_t>(size)) == 0;
}

bool OutputFile::writeAt(uint64_t offset, const char* data, size_t size) {
  if (!isOpen()) return false;
  while (size > 0) {
    const ssize_t written = ::pwrite(static_cast<int>(handle_), data, size, static_cast<off_t>(offset));
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    data += written;
    size -= static_cast<size_t>(written);
    offset += static_cast<uint64_t>(written);
  }
  return true;
}

bool OutputFile::setTimes(std::time_t time) {
  const struct timespec times[2] = {{time, 0}, {time, 0}};
  return isOpen() && ::futimens(static_cast<int>(handle_), times) == 0;
}

// Only the permission bits: set-user-ID, set-group-ID and sticky never come
// from an archive.
bool OutputFile::setPermissions(uint32_t mode) {
  return isOpen() && ::fchmod(static_cast<int>(handle_), static_cast<mode_t>(mode & 0777)) == 0;
}

bool OutputFile::close() {
  if (!isOpen()) return true;
  const int fd = static_cast<int>(handle_);
  handle_ = kClosed;
  // The descriptor is gone even when close reports an error; never retry.
  return ::close(fd) == 0;
}

}  // namespace Launcher
