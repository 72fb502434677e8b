// Starting programs on POSIX: posix_spawn of a process in its own session,
// reaped by a detached thread so it never lingers as a zombie. "runas" goes
// through pkexec; a dismissed prompt is the user's cancel, a prompt that
// could not be shown at all is a failure.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

#include "Launcher/Base/StoragePaths.h"
#include "Launcher/Diagnostics/RegistryStore.h"
#include "Launcher/Process/Process.h"
#include "Util/Environment.h"
#include "Util/Environment_posix.h"
#include "Util/NamedMutex_posix.h"

namespace Launcher {

namespace {

// By its absolute path: the search path is the caller's to choose.
constexpr const char* kPkexec = "/usr/bin/pkexec";
// pkexec's answer when the user dismissed the prompt; 127 means it could not
// ask (no polkit agent, not authorised, an error).
constexpr int kPkexecDismissed = 126;
constexpr int kPkexecCouldNotAsk = 127;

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
      if (WIFEXITED(status) && WEXITSTATUS(status) == kPkexecDismissed) return kUserCancelled;
      if (WIFEXITED(status) && WEXITSTATUS(status) == kPkexecCouldNotAsk) return EACCES;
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

// pkexec starts the program with a clean environment and as root. It must
// still be this player's launcher: the same display, log switches, data and
// configuration folders (so the same registry store and device identifier),
// runtime folder (so the single-instance lock covers the hand-over) and
// trusted CAs.
std::vector<std::string> elevationPrefix() {
  std::vector<std::string> argv{kPkexec, "/usr/bin/env"};
  for (const char* name :
       {"DISPLAY", "XAUTHORITY", "WAYLAND_DISPLAY", "VKS_LOG_LEVEL", "VKS_LOG_PATH", "CURL_CA_BUNDLE", "SSL_CERT_FILE"})
    if (auto value = _Util::getEnv(name)) argv.push_back(std::string(name) + "=" + *value);
  std::string unused;
  const std::pair<const char*, std::string> folders[] = {
      {"XDG_DATA_HOME", queryAppDataFolder()},
      {"XDG_CONFIG_HOME", configHomeFolder()},
      {"XDG_RUNTIME_DIR", _Util::namedMutexFolder(unused)},
  };
  for (const auto& [name, folder] : folders)
    if (!folder.empty()) argv.push_back(std::string(name) + "=" + folder);
  return argv;
}

}  // namespace

int startDetached(const NativeString& directory, const NativeString& file, const NativeString& path,
                  const NativeString& parameters, const NativeString& verb) {
  const bool elevate = verb == "runas";
  std::vector<std::string> argv;
  if (elevate) argv = elevationPrefix();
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
  std::vector<std::string> environment = _Util::environmentForChild();
  std::vector<char*> environmentPointers;
  for (std::string& entry : environment) environmentPointers.push_back(entry.data());
  environmentPointers.push_back(nullptr);
  pid_t pid = 0;
  const int error = elevate ? ::posix_spawn(&pid, pointers[0], &actions, &attributes, pointers.data(),
                                            environmentPointers.data())
                            : ::posix_spawnp(&pid, pointers[0], &actions, &attributes, pointers.data(),
                                             environmentPointers.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (error != 0) return error;
  if (elevate) return awaitElevation(pid);
  reapLater(pid);
  return 0;
}

}  // namespace Launcher
