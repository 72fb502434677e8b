#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "Util/Environment.h"
#include "Util/NamedMutex.h"
#include "Util/NamedMutex_posix.h"

namespace _Util {

namespace {

// An advisory lock on a file named after the mutex in the user's runtime
// folder; another process holding the lock means the mutex already existed.
class FlockMutex : public NamedMutex {
 public:
  explicit FlockMutex(int fd) : fd_(fd) {}
  ~FlockMutex() override { ::close(fd_); }

 private:
  int fd_;
};

// Why `folder` cannot hold this user's locks; empty when it can. Whoever
// else may write it could hold the lock and keep the launcher from starting.
std::string unsafeFolderReason(const std::string& folder, bool anyOwner) {
  struct stat info;
  if (::lstat(folder.c_str(), &info) != 0) return folder + ": " + ::strerror(errno);
  if (S_ISLNK(info.st_mode)) return folder + " is a symbolic link";
  if (!S_ISDIR(info.st_mode)) return folder + " is not a folder";
  if (!anyOwner && info.st_uid != ::geteuid()) return folder + " belongs to another user";
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) return folder + " may be written by other users";
  if (::access(folder.c_str(), W_OK | X_OK) != 0) return folder + ": " + ::strerror(errno);
  return {};
}

std::string fileNameFor(const NativeString& name) {
  std::string out;
  for (char c : name) out += (c == '/' || c == '\0') ? '_' : c;
  return out;
}

}  // namespace

std::string namedMutexFolder(std::string& failure) {
  failure.clear();
  // An unusable value (inherited through su, say) counts as unset. Root may
  // use a folder it was handed: the elevated launcher shares the player's.
  if (auto runtime = getEnv("XDG_RUNTIME_DIR");
      runtime && !runtime->empty() && runtime->front() == '/' && unsafeFolderReason(*runtime, ::geteuid() == 0).empty())
    return *runtime;
  const std::string folder = "/tmp/launcher-" + std::to_string(::geteuid());
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    failure = folder + ": " + ::strerror(errno);
    return {};
  }
  failure = unsafeFolderReason(folder, false);
  return failure.empty() ? folder : std::string();
}

std::unique_ptr<NamedMutex> NamedMutex::create(const NativeString& name, bool& alreadyExisted, std::string& failure) {
  alreadyExisted = false;
  const std::string folder = namedMutexFolder(failure);
  if (folder.empty()) return nullptr;
  const std::string path = folder + "/" + fileNameFor(name) + ".lock";
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
  if (fd < 0) {
    failure = path + ": " + ::strerror(errno);
    return nullptr;
  }
  struct stat info;
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    failure = path + " is not a regular file";
    ::close(fd);
    return nullptr;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    alreadyExisted = (errno == EWOULDBLOCK);
    if (!alreadyExisted) {
      failure = path + ": " + ::strerror(errno);
      ::close(fd);
      return nullptr;
    }
  }
  return std::make_unique<FlockMutex>(fd);
}

}  // namespace _Util
