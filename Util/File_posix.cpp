#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "Util/File.h"

namespace _Util {

namespace {

bool fail(std::string* error, const char* step, int code) {
  if (error) *error = std::string(step) + ": " + std::strerror(code);
  return false;
}

bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(written));
  }
  return true;
}

// Makes the rename itself durable; a folder that cannot be synced is no
// reason to fail, the file's own data is already on the disk.
void syncFolderOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

std::FILE* openFile(const NativeString& path, const char* mode) { return std::fopen(path.c_str(), mode); }

std::FILE* openSharedForReading(const NativeString& path) { return std::fopen(path.c_str(), "rb"); }

bool readFileText(const NativeString& path, std::string& text, size_t limit) {
  text.clear();
  // Non-blocking, so that opening a pipe does not wait for a writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info {};
  bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && static_cast<uint64_t>(info.st_size) <= limit;
  char buffer[65536];
  while (ok) {
    const ssize_t got = ::read(fd, buffer, sizeof(buffer));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      ok = got == 0;
      break;
    }
    ok = text.size() + static_cast<size_t>(got) <= limit;
    if (ok) text.append(buffer, static_cast<size_t>(got));
  }
  ::close(fd);
  if (!ok) text.clear();
  return ok;
}

bool writeFileAtomically(const NativeString& path, std::string_view bytes, std::string* error) {
  std::string temporary = path + ".tmpXXXXXX";
  const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) return fail(error, "create temporary file", errno);
  if (!writeAll(fd, bytes) || ::fsync(fd) != 0) {
    const int code = errno;
    ::close(fd);
    ::unlink(temporary.c_str());
    return fail(error, "write temporary file", code);
  }
  // mkostemp makes the file 0600: a replaced file keeps its mode, a new one
  // gets the usual 0644 (umask cannot be read without changing it, which
  // would race with other threads creating files).
  struct stat old {};
  ::fchmod(fd, ::stat(path.c_str(), &old) == 0 ? (old.st_mode & 07777) : 0644);
  if (::close(fd) != 0) {
    const int code = errno;
    ::unlink(temporary.c_str());
    return fail(error, "close temporary file", code);
  }
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    const int code = errno;
    ::unlink(temporary.c_str());
    return fail(error, "rename", code);
  }
  syncFolderOf(path);
  return true;
}

}  // namespace _Util
