#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "Util/Environment.h"
#include "Util/NamedMutex.h"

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

std::string runtimeFolder() {
  if (auto runtime = getEnv("XDG_RUNTIME_DIR"); runtime && !runtime->empty()) return *runtime;
  const std::string folder = "/tmp/launcher-" + std::to_string(::getuid());
  ::mkdir(folder.c_str(), 0700);
  return folder;
}

std::string fileNameFor(const NativeString& name) {
  std::string out;
  for (char c : name) out += (c == '/' || c == '\0') ? '_' : c;
  return out;
}

}  // namespace

std::unique_ptr<NamedMutex> NamedMutex::create(const NativeString& name, bool& alreadyExisted) {
  alreadyExisted = false;
  const std::string path = runtimeFolder() + "/" + fileNameFor(name) + ".lock";
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return nullptr;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    alreadyExisted = (errno == EWOULDBLOCK);
    if (!alreadyExisted) {
      ::close(fd);
      return nullptr;
    }
  }
  return std::make_unique<FlockMutex>(fd);
}

}  // namespace _Util
