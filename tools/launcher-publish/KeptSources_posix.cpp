/*
 * Supplies the Linux side of keeping files: reading a stamp and making the cheapest kind of copy
 * that works. keepFile tries a reflink, then a hard link, then a full copy, and a failed step must
 * leave `kept` absent because the next one creates it anew.
 */
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "KeptSources.h"

namespace fs = std::filesystem;

namespace publish {
namespace {

int64_t nanoseconds(const struct timespec& time) { return int64_t{time.tv_sec} * 1000000000 + time.tv_nsec; }

// A new file at `kept` sharing `source`'s blocks copy-on-write.
bool reflink(const fs::path& source, const fs::path& kept) {
  struct stat st{};
  const int from = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (from < 0 || ::fstat(from, &st) != 0) {
    if (from >= 0) ::close(from);
    return false;
  }
  // O_EXCL makes the open fail if `kept` exists, so the unlink below removes only a file made
  // here.
  const int to = ::open(kept.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 07777);
  bool made = to >= 0 && ::ioctl(to, FICLONE, from) == 0;
  // close and unlink may change errno, so the value from the failed open or clone is saved for the
  // caller.
  const int saved = errno;
  if (to >= 0) {
    made = ::close(to) == 0 && made;
    if (!made) ::unlink(kept.c_str());
  }
  ::close(from);
  errno = saved;
  return made;
}

}  // namespace

// lstat describes a symbolic link itself rather than its target.
std::optional<FileStamp> stampOf(const fs::path& path) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  FileStamp stamp;
  stamp.inode = st.st_ino;
  stamp.mtimeNs = nanoseconds(st.st_mtim);
  stamp.ctimeNs = nanoseconds(st.st_ctim);
  stamp.links = st.st_nlink;
  return stamp;
}

std::optional<KeptAs> keepFile(const fs::path& source, const fs::path& kept, bool reflinks) {
  if (reflinks && reflink(source, kept)) return KeptAs::kReflink;
  if (::link(source.c_str(), kept.c_str()) == 0) return KeptAs::kHardLink;
  std::error_code error;
  if (fs::copy_file(source, kept, error)) return KeptAs::kCopy;
  errno = error.value();
  return std::nullopt;
}

}  // namespace publish
