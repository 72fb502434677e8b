#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "Launcher/Diagnostics/RegistryApi.h"
#include "Launcher/Diagnostics/RegistryStore.h"
#include "Launcher/Log/Log.h"
#include "Util/Environment.h"

namespace Launcher {

namespace {

constexpr const char* kFolderName = "launcher-registry";
constexpr const char* kFileName = "HKCU";

int32_t statusFromErrno(int error) {
  switch (error) {
    case ENOENT: return kRegNotFound;
    case ENOTDIR: return kRegPathNotFound;
    case EACCES:
    case EPERM:
    case EROFS: return kRegAccessDenied;
    case ENOSPC:
    case EDQUOT: return kRegDiskFull;
    default: return kRegIoFailed;
  }
}

}  // namespace

std::string configHomeFolder() {
  // XDG: a relative value is to be ignored.
  if (auto value = _Util::getEnv("XDG_CONFIG_HOME"); value && !value->empty() && value->front() == '/') return *value;
  if (auto home = _Util::getEnv("HOME"); home && !home->empty()) return *home + "/.config";
  if (const passwd* entry = ::getpwuid(::geteuid()); entry != nullptr && entry->pw_dir != nullptr)
    return std::string(entry->pw_dir) + "/.config";
  return {};
}

namespace {

std::string storeFolder() {
  const std::string home = configHomeFolder();
  return home.empty() ? std::string() : home + "/" + kFolderName;
}

// mkdir -p with private permissions for what it creates.
int32_t makeFolders(const std::string& path) {
  for (size_t at = path.find('/', 1);; at = path.find('/', at + 1)) {
    if (::mkdir(path.substr(0, at).c_str(), 0700) != 0 && errno != EEXIST) return statusFromErrno(errno);
    if (at == std::string::npos) return kRegOk;
  }
}

// A store holds a few small values; anything much larger is not one.
constexpr off_t kMaxStoreBytes = 1 << 20;

// The whole file, or the Win32 status of the failure. `unusable` is set for
// something that is no store file: not a regular file (a FIFO would block
// the start), or too large to be one.
int32_t readWholeFile(const std::string& path, std::string& out, bool& unusable) {
  out.clear();
  unusable = false;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return statusFromErrno(errno);
  struct stat info;
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > kMaxStoreBytes) {
    unusable = true;
    ::close(fd);
    return kRegOk;
  }
  char buffer[4096];
  int32_t status = kRegOk;
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof(buffer));
    if (n > 0) {
      out.append(buffer, static_cast<size_t>(n));
      // It may grow while it is read.
      if (out.size() > static_cast<size_t>(kMaxStoreBytes)) {
        unusable = true;
        break;
      }
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      status = statusFromErrno(errno);
      break;
    }
  }
  ::close(fd);
  return status;
}

int32_t writeAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return statusFromErrno(errno);
    }
    done += static_cast<size_t>(n);
  }
  return kRegOk;
}

// Writes a temporary file beside `path` and renames it over `path`.
int32_t replaceFile(const std::string& path, const std::string& text) {
  std::string temporary = path + ".tmpXXXXXX";
  const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) return statusFromErrno(errno);
  int32_t status = writeAll(fd, text);
  // Durable before it becomes visible: a crash leaves the old or the new store.
  if (status == kRegOk && ::fsync(fd) != 0) status = statusFromErrno(errno);
  if (::close(fd) != 0 && status == kRegOk) status = statusFromErrno(errno);
  if (status == kRegOk && ::rename(temporary.c_str(), path.c_str()) != 0) status = statusFromErrno(errno);
  if (status != kRegOk) ::unlink(temporary.c_str());
  return status;
}

// Moves a damaged store to the first free "<path>.damaged-<n>".
int32_t setDamagedStoreAside(const std::string& path) {
  for (int n = 1; n < 1000; ++n) {
    const std::string aside = path + ".damaged-" + std::to_string(n);
    struct stat info;
    if (::lstat(aside.c_str(), &info) == 0) continue;
    if (::rename(path.c_str(), aside.c_str()) != 0) return statusFromErrno(errno);
    Log("registry store %s is damaged; kept as %s", path.c_str(), aside.c_str());
    return kRegOk;
  }
  return kRegIoFailed;
}

// Reads and decodes; `damaged` tells whether a file was there but unusable.
int32_t readStore(const std::string& path, RegistryStore& store, bool& damaged) {
  store = RegistryStore();
  damaged = false;
  std::string text;
  bool unusable = false;
  const int32_t status = readWholeFile(path, text, unusable);
  if (status == kRegNotFound) return kRegOk;
  if (status != kRegOk) return status;
  if (unusable) {
    damaged = true;
  } else if (auto decoded = RegistryStore::decode(text)) {
    store = std::move(*decoded);
  } else {
    damaged = true;
  }
  return kRegOk;
}

// Holds the writers' lock file for its lifetime.
class WriterLock {
 public:
  explicit WriterLock(const std::string& path) : fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
    if (fd_ < 0) {
      status_ = statusFromErrno(errno);
      return;
    }
    while (::flock(fd_, LOCK_EX) != 0) {
      if (errno != EINTR) {
        status_ = statusFromErrno(errno);
        return;
      }
    }
  }
  ~WriterLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  WriterLock(const WriterLock&) = delete;
  WriterLock& operator=(const WriterLock&) = delete;

  int32_t status() const { return status_; }

 private:
  int fd_;
  int32_t status_ = kRegOk;
};

}  // namespace

std::string registryStorePath() {
  const std::string folder = storeFolder();
  return folder.empty() ? std::string() : folder + "/" + kFileName;
}

int32_t loadRegistryStore(RegistryStore& store) {
  const std::string path = registryStorePath();
  if (path.empty()) {
    store = RegistryStore();
    return kRegOk;
  }
  bool damaged = false;
  const int32_t status = readStore(path, store, damaged);
  if (damaged) Log("registry store %s is damaged; reading it as empty", path.c_str());
  return status;
}

int32_t updateRegistryStore(const RegistryChange& change) {
  const std::string folder = storeFolder();
  if (folder.empty()) return kRegPathNotFound;
  if (int32_t status = makeFolders(folder); status != kRegOk) return status;
  const std::string path = folder + "/" + kFileName;

  WriterLock lock(path + ".lock");
  if (lock.status() != kRegOk) return lock.status();
  RegistryStore store;
  bool damaged = false;
  if (int32_t status = readStore(path, store, damaged); status != kRegOk) return status;
  bool changed = false;
  if (int32_t status = change(store, changed); status != kRegOk || !changed) return status;
  if (damaged) {
    if (int32_t status = setDamagedStoreAside(path); status != kRegOk) return status;
  }
  return replaceFile(path, store.encode());
}

}  // namespace Launcher
