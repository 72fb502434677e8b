// Child processes, the folder lock, the silent endpoint, small volumes and
// read-only entries of the tests on POSIX.
#include "tests/support/TestSupport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace testing_support {

std::optional<std::string> environmentVariable(const std::string& name) {
  const char* value = ::getenv(name.c_str());
  return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

void setEnvironmentVariable(const std::string& name, const std::optional<std::string>& value) {
  if (value) {
    ::setenv(name.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name.c_str());
  }
}

LauncherDirLock::LauncherDirLock() {
  char self[4096];
  const ssize_t length = ::readlink("/proc/self/exe", self, sizeof(self) - 1);
  const std::string folder = std::filesystem::path(std::string(self, length > 0 ? length : 0)).parent_path();
  lock_ = ::open((folder + "/.launcher-dir.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock_ >= 0) ::flock(static_cast<int>(lock_), LOCK_EX);
}

LauncherDirLock::~LauncherDirLock() {
  if (lock_ >= 0) ::close(static_cast<int>(lock_));
}

namespace {

// Our environment with `env` applied, as "NAME=value" texts.
std::vector<std::string> childEnvironment(const std::map<std::string, std::optional<std::string>>& env) {
  std::map<std::string, std::string> merged;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    const auto eq = text.find('=');
    if (eq != std::string::npos) merged[text.substr(0, eq)] = text.substr(eq + 1);
  }
  for (const auto& [name, value] : env) {
    if (value) {
      merged[name] = *value;
    } else {
      merged.erase(name);
    }
  }
  std::vector<std::string> out;
  for (const auto& [name, value] : merged) out.push_back(name + "=" + value);
  return out;
}

// Pointers into `texts` for execve, null-terminated.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (auto& text : texts) out.push_back(text.data());
  out.push_back(nullptr);
  return out;
}

int exitCodeOf(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

}  // namespace

ProcessResult runProgram(const std::vector<std::string>& argv,
                         const std::map<std::string, std::optional<std::string>>& env, double timeoutSeconds) {
  std::vector<std::string> envText = childEnvironment(env);
  std::vector<std::string> argvCopy = argv;
  std::vector<char*> envp = pointers(envText), args = pointers(argvCopy);

  int outPipe[2], errPipe[2];
  if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(outPipe[1], 1);
    ::dup2(errPipe[1], 2);
    const int devNull = ::open("/dev/null", O_RDONLY);
    ::dup2(devNull, 0);
    ::execve(args[0], args.data(), envp.data());
    ::_exit(127);
  }
  ::close(outPipe[1]);
  ::close(errPipe[1]);

  ProcessResult result;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
  pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  int open = 2;
  while (open > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      ::kill(pid, SIGKILL);
      break;
    }
    if (::poll(fds, 2, static_cast<int>(left.count())) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof(buffer));
      if (n <= 0) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      } else {
        (i == 0 ? result.out : result.err).append(buffer, static_cast<size_t>(n));
      }
    }
  }
  for (auto& fd : fds)
    if (fd.fd >= 0) ::close(fd.fd);
  int status = 0;
  ::waitpid(pid, &status, 0);
  result.exitCode = exitCodeOf(status);
  return result;
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv,
                           const std::map<std::string, std::optional<std::string>>& env,
                           const std::filesystem::path& output, int passFd) {
  std::vector<std::string> envText = childEnvironment(env);
  std::vector<std::string> argvCopy = argv;
  std::vector<char*> envp = pointers(envText), args = pointers(argvCopy);
  const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const int devNull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (out < 0 || devNull < 0) throw std::runtime_error("cannot open " + output.string());
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Gone with the test, also when the test process dies first.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);
    ::dup2(devNull, 0);
    ::dup2(out, 1);
    ::dup2(out, 2);
    if (passFd == 3) {
      ::fcntl(3, F_SETFD, 0);
    } else if (passFd >= 0) {
      ::dup2(passFd, 3);
    }
    ::execve(args[0], args.data(), envp.data());
    ::_exit(127);
  }
  ::close(out);
  ::close(devNull);
  if (pid < 0) throw std::runtime_error("fork failed");
  process_ = pid;
}

ChildProcess::~ChildProcess() {
  signal(SIGTERM);
  if (!wait(std::chrono::seconds(10))) {
    signal(SIGKILL);
    wait(std::chrono::hours(1));
  }
}

void ChildProcess::signal(int number) {
  if (!exitCode_) ::kill(static_cast<pid_t>(process_), number);
}

std::optional<int> ChildProcess::wait(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!exitCode_) {
    int status = 0;
    if (::waitpid(static_cast<pid_t>(process_), &status, WNOHANG) == process_) {
      exitCode_ = exitCodeOf(status);
    } else if (std::chrono::steady_clock::now() >= deadline) {
      break;
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  return exitCode_;
}

SmallVolume::SmallVolume(const std::filesystem::path& at, size_t bytes) : at_(at) {
  const std::string options = "size=" + std::to_string(bytes);
  if (::mount("launcher-test", at.c_str(), "tmpfs", 0, options.c_str()) != 0)
    failure_ = std::string("cannot mount a tmpfs here (") + strerror(errno) + ")";
}

SmallVolume::~SmallVolume() {
  if (mounted()) ::umount2(at_.c_str(), MNT_DETACH);
}

SilentEndpoint::SilentEndpoint() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  socket_ = fd;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  // The kernel completes the connections in the backlog; nobody accepts them.
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      ::listen(fd, 64) != 0 || ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    throw std::runtime_error("cannot listen on 127.0.0.1");
  port_ = ntohs(address.sin_port);
}

SilentEndpoint::~SilentEndpoint() {
  if (socket_ >= 0) ::close(static_cast<int>(socket_));
}

std::string SilentEndpoint::url() const { return "https://127.0.0.1:" + std::to_string(port_) + "/rum"; }

FileHold::FileHold(const std::filesystem::path&, bool) {}

FileHold::~FileHold() = default;

void FileHold::release() {}

void setReadOnly(const std::filesystem::path& path) {
  struct stat info;
  if (::lstat(path.c_str(), &info) == 0) ::chmod(path.c_str(), info.st_mode & 07555);
}

bool isReadOnly(const std::filesystem::path& path) {
  struct stat info;
  return ::lstat(path.c_str(), &info) == 0 && (info.st_mode & S_IWUSR) == 0;
}

}  // namespace testing_support
