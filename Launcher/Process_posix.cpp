// Starting programs on POSIX: posix_spawn of a process in its own session,
// reaped by a detached thread so it never lingers as a zombie. "runas" goes
// through pkexec; a dismissed prompt is the user's cancel.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

#include "Launcher/Process.h"
#include "Util/Environment.h"

extern char** environ;

namespace Launcher {

namespace {

// pkexec's answers when the user dismissed the prompt or was refused.
constexpr int kPkexecDismissed = 126;
constexpr int kPkexecRefused = 127;

void reapLater(pid_t pid) {
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

std::string executableOf(pid_t pid) {
  char buffer[PATH_MAX];
  const std::string link = "/proc/" + std::to_string(pid) + "/exe";
  const ssize_t length = ::readlink(link.c_str(), buffer, sizeof(buffer));
  return length > 0 ? std::string(buffer, static_cast<size_t>(length)) : std::string();
}

// Waits until pkexec either gave up (the user's cancel) or became the program
// it was asked to start.
int awaitElevation(pid_t pid) {
  const std::string pkexec = executableOf(pid);
  for (;;) {
    int status = 0;
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      if (WIFEXITED(status) && (WEXITSTATUS(status) == kPkexecDismissed || WEXITSTATUS(status) == kPkexecRefused))
        return kUserCancelled;
      return 0;
    }
    if (done < 0 && errno != EINTR) return errno;
    const std::string now = executableOf(pid);
    if (!now.empty() && now != pkexec) {
      reapLater(pid);
      return 0;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace

int startDetached(const NativeString& directory, const NativeString& file, const NativeString& path,
                  const NativeString& parameters, const NativeString& verb) {
  const bool elevate = verb == "runas";
  std::vector<std::string> argv;
  if (elevate) {
    // pkexec starts with a clean environment; the display and the log
    // switches must reach the elevated launcher.
    argv = {"pkexec", "/usr/bin/env"};
    for (const char* name : {"DISPLAY", "XAUTHORITY", "WAYLAND_DISPLAY", "VKS_LOG_LEVEL", "VKS_LOG_PATH"})
      if (auto value = _Util::getEnv(name)) argv.push_back(std::string(name) + "=" + *value);
  }
  argv.push_back(directory.empty() ? file : path);
  for (NativeString& argument : splitWindowsArguments(parameters)) argv.push_back(std::move(argument));
  std::vector<char*> pointers;
  for (std::string& argument : argv) pointers.push_back(argument.data());
  pointers.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  // Its own session, no terminal input, no share of our standard output (the
  // check command's answer channel); errors still reach our standard error.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  if (!directory.empty()) posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
  pid_t pid = 0;
  const int error = ::posix_spawnp(&pid, pointers[0], &actions, &attributes, pointers.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (error != 0) return error;
  if (elevate) return awaitElevation(pid);
  reapLater(pid);
  return 0;
}

}  // namespace Launcher
