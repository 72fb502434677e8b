// Helpers shared by the tests: temporary folders, child processes with a
// chosen environment, file reading.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Util/NativeString.h"
#include "Util/Text.h"

namespace testing_support {

// UTF-8 text as the platform's native string (UTF-16 on Windows), the type of
// the launcher's paths, environment variables and command-line tokens.
inline _Util::NativeString native(std::string_view utf8) { return _Util::fromUtf8(utf8); }

// A fresh folder under the system temp folder, removed with its content.
class TempDir {
 public:
  TempDir();
  // The same inside `parent`, for tests that need another volume.
  explicit TempDir(const std::filesystem::path& parent);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::string str() const { return path_.string(); }

 private:
  std::filesystem::path path_;
};

// This process's environment variable, as UTF-8; absent when unset.
std::optional<std::string> environmentVariable(const std::string& name);
// Sets (or, without a value, removes) a variable of this process's
// environment: the one the launcher's code reads and the programs started
// here inherit.
void setEnvironmentVariable(const std::string& name, const std::optional<std::string>& value);

// Sets an environment variable for its lifetime, then restores the old value.
class ScopedEnv {
 public:
  // Without a value the variable is removed for the scope.
  ScopedEnv(const std::string& name, const std::optional<std::string>& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> saved_;
};

// Serialises the tests that change folders beside the test program (the
// Loader folder, the cached server list), which ctest may run at once in
// several processes.
class LauncherDirLock {
 public:
  LauncherDirLock();
  ~LauncherDirLock();
  LauncherDirLock(const LauncherDirLock&) = delete;
  LauncherDirLock& operator=(const LauncherDirLock&) = delete;

 private:
  std::intptr_t lock_;  // a descriptor on POSIX, a file handle on Windows
};

struct ProcessResult {
  int exitCode = -1;
  std::string out;
  std::string err;
};

// Runs a program to its end. `env` entries override the inherited environment;
// an entry without value removes the variable.
ProcessResult runProgram(const std::vector<std::string>& argv,
                         const std::map<std::string, std::optional<std::string>>& env = {},
                         double timeoutSeconds = 30);

// A program that runs beside the test. It dies with the test process, and
// the object stops it (SIGTERM, then SIGKILL after ten seconds; on Windows,
// which has no signals, TerminateProcess) and reaps it.
class ChildProcess {
 public:
  // `env` as for runProgram. Standard output and error go to `output`;
  // `passFd`, when not negative, reaches the program as descriptor 3 (POSIX
  // only).
  ChildProcess(const std::vector<std::string>& argv, const std::map<std::string, std::optional<std::string>>& env,
               const std::filesystem::path& output, int passFd = -1);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Sends a signal while the program has not been reaped; on Windows any
  // signal ends the program with exit code 128 + `number`.
  void signal(int number);
  // The exit code (128 + signal for a killed program) once the program
  // ended within `timeout`.
  std::optional<int> wait(std::chrono::milliseconds timeout);

 private:
  std::intptr_t process_ = -1;  // the pid on POSIX, the process handle on Windows
  std::optional<int> exitCode_;
};

// A port on 127.0.0.1 that takes connections and never answers, as an
// endpoint behind a firewall that drops packets does.
class SilentEndpoint {
 public:
  SilentEndpoint();
  ~SilentEndpoint();
  SilentEndpoint(const SilentEndpoint&) = delete;
  SilentEndpoint& operator=(const SilentEndpoint&) = delete;

  // An https URL on that port.
  std::string url() const;

 private:
  std::intptr_t socket_ = -1;
  int port_ = 0;
};

// A file system of `bytes` bytes mounted on the folder `at` for the object's
// lifetime, for full-disk tests; where the machine cannot make one, failure()
// says why.
class SmallVolume {
 public:
  SmallVolume(const std::filesystem::path& at, size_t bytes);
  ~SmallVolume();
  SmallVolume(const SmallVolume&) = delete;
  SmallVolume& operator=(const SmallVolume&) = delete;
  bool mounted() const { return failure_.empty(); }
  const std::string& failure() const { return failure_; }

 private:
  std::filesystem::path at_;
  std::string failure_;
};

std::string readFile(const std::filesystem::path& path);

// Another program's hold on a file, as an antivirus scan or the game itself
// has it: the file opened for reading, sharing reading with others or
// nothing at all, until the object goes. Windows only: on POSIX an open file
// holds nothing against renaming or removal, and held() is false.
class FileHold {
 public:
  FileHold(const std::filesystem::path& path, bool shareReading);
  ~FileHold();
  FileHold(const FileHold&) = delete;
  FileHold& operator=(const FileHold&) = delete;
  bool held() const { return handle_ != -1; }
  void release();

 private:
  std::intptr_t handle_ = -1;
};

// Marks a file or folder read-only as the platform does (the read-only
// attribute on Windows, no write bits on POSIX), and tells whether it is.
void setReadOnly(const std::filesystem::path& path);
bool isReadOnly(const std::filesystem::path& path);

// Everything below `root`: files with their content, folders as "name/",
// links as "name@" with their target. Links are not followed.
using Tree = std::map<std::string, std::string>;
Tree tree(const std::filesystem::path& root);
std::vector<std::string> splitLines(const std::string& text, const std::string& separator);

}  // namespace testing_support
