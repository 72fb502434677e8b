/*
 * Puts the launcher in its proper folder, starts it again from there and keeps a second instance
 * from running beside it. placeLauncher moves or copies the running executable, and its result
 * says whether a restart is needed. The path it placed is shared under g_placedMutex, and an
 * elevated relaunchSelf starts that path, so placement has to come first. During a hand-over the
 * old process gives up the named mutex while the new one, recognised by its command line, polls
 * for it.
 */
#include "Launcher/Relaunch.h"

#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>
#include <unordered_set>

#include "Launcher/Base/FilePlacement.h"
#include "Launcher/Base/FileSystem.h"
#include "Launcher/Base/StoragePaths.h"
#include "Launcher/MainProcessWin.h"
#include "Launcher/Process.h"
#include "Util/Environment.h"
#include "Util/File.h"
#include "Util/Text.h"

using namespace Launcher;

namespace {

// Launchers exclude each other by this exact text; one using a different name would run beside the
// others.
const NativeString kInstanceMutexName = NSTR("fLauncher made by Qorvath and since 2015");

std::mutex g_placedMutex;
// Empty until placeLauncher has moved or copied the executable; guarded by g_placedMutex.
NativeString g_placedLauncher;

bool isRerunToken(const std::string& token) {
  // Matched exactly against text the caller has lowered, so entries must be lower case.
  static const std::unordered_set<std::string> tokens{"rerun", "lauhcher_rerun", "lauhcheraws_rerun"};
  return tokens.count(token) != 0;
}

}  // namespace

bool CMainProcess_Win::acquireSingleInstance() {
  if (instanceMutex) return true;
  bool existed = false;
  std::string failure;
  instanceMutex = _Util::NamedMutex::create(kInstanceMutexName, existed, failure);
  if (instanceMutex && existed) {
    // The name belongs to another launcher, so this object is dropped: a null instanceMutex is
    // what the return value and a later call go by.
    instanceMutex.reset();
    const std::string first = commandLine != nullptr ? _Util::toLowerAscii(_Util::toUtf8(commandLine)) : "";
    if (isRerunToken(first)) {
      // A relaunched launcher waits for the one that started it to let go.
      const auto start = std::chrono::steady_clock::now();
      // About 60 tries at most, one per 50 ms. The loop ends early when the name is free or when
      // creation itself fails, which leaves the reason in failure.
      while (std::chrono::steady_clock::now() - start <= std::chrono::milliseconds(3000)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        instanceMutex = _Util::NamedMutex::create(kInstanceMutexName, existed, failure);
        if (!instanceMutex || !existed) break;
        instanceMutex.reset();
      }
    }
  }
  // Only another launcher ends this one silently; any other reason is the
  // player's to see.
  if (!instanceMutex && !failure.empty())
    showError(_Util::fromUtf8("Cannot create the single-instance lock: " + failure));
  return instanceMutex != nullptr;
}

void CMainProcess_Win::releaseSingleInstance() { instanceMutex.reset(); }

// Returns 2 for an administrator without probing, 1 when the probe file cannot be opened, else 0.
// The probe name is appended directly, so the folder needs its trailing separator for the probe to
// land inside it.
int CMainProcess_Win::checkWritable(const NativeString& folder) {
  if (isAdministrator()) return 2;
  if (folder.size() < 4) return 0;
  const NativeString probe = reserveName(folder + NSTR("_check4write"));
  if (probe.size() < 4) return 0;
  std::FILE* file = _Util::openFile(probe, "ab");
  if (file != nullptr) {
    std::fflush(file);
    std::fclose(file);
  }
  removeFile(probe);
  return file == nullptr ? 1 : 0;
}

RESULT_CODE CMainProcess_Win::relaunchSelf(const ArgList& arguments) {
  // If placement failed, launcherFilePath still names the running executable, so the elevated
  // start does not depend on a copy in launcherDir.
  if (elevationWanted || needElevation(launcher))
    return runProcess(NativeString(), launcherFilePath(), joinArguments(arguments), NSTR("runas"));
  return runProcess(NativeString(), joinPath(launcherDir(), NSTR("launcher.exe")), joinArguments(arguments),
                    NativeString());
}

// The path must match the bin folder that placeLauncher fills; if the file is absent, runProcess
// returns NOT_EXISTS_RUN_FILE.
RESULT_CODE CMainProcess_Win::relaunchFromInstance(const ArgList& arguments) {
  return runProcess(NativeString(), userDir() + NSTR("bin") + kPathSeparator + NSTR("launcher.exe"),
                    joinArguments(arguments), NativeString());
}

namespace Launcher {

const NativeString& programFilesRoot() {
  static const NativeString root = [] {
    NativeString path = queryProgramFilesFolder();
    if (path.empty()) {
      const NativeString drive = _Util::getEnv(NSTR("SystemDrive")).value_or(NativeString());
      return (drive.empty() ? NativeString(NSTR("C:")) : drive) + NSTR("\\Program Files");
    }
    // A 32-bit launcher gets the "(x86)" folder; the bare root covers both.
    if (path.size() >= 5 && _Util::equalsIgnoreCase(_Util::toUtf8(path.substr(path.size() - 5)), "(x86)")) {
      // C:\Program Files (x86) loses five characters and then the trailing blank, leaving
      // C:\Program Files, a prefix of both folders.
      path.resize(path.size() - 5);
      const auto first = path.find_first_not_of(NSTR(" \t"));
      const auto last = path.find_last_not_of(NSTR(" \t"));
      path = first == NativeString::npos ? NativeString() : path.substr(first, last - first + 1);
    }
    return path;
  }();
  return root;
}

// Returns a copy, so the caller holds no reference to the guarded string once the lock is gone.
NativeString launcherFilePath() {
  std::lock_guard<std::mutex> lock(g_placedMutex);
  return g_placedLauncher.empty() ? exePath() : g_placedLauncher;
}

RESULT_CODE placeLauncher() {
  MainProcess* driver = currentDriver();
  const bool elevate = driver != nullptr && driver->needElevation(launcher);
  const NativeString expected = joinPath(launcherDir(), NSTR("launcher.exe"));
  if (exePath() != expected) {
    RESULT_CODE result = deleteOrRetire(expected);
    // The target was cleared first so the name is free; copying is tried only when the rename
    // fails.
    if (result == SUCCESS && !renamePath(exePath(), expected) && !copyFile(exePath(), expected)) result = FAIL_TO_COPY;
    // Where elevation is needed a failure here is not final: the caller is told to run again
    // instead.
    if (result != SUCCESS) return elevate ? NEED_RERUN : result;
    std::lock_guard<std::mutex> lock(g_placedMutex);
    // After a rename the path in exePath() may no longer exist, so later starts need this one.
    g_placedLauncher = expected;
  }
  const NativeString& root = programFilesRoot();
  const NativeString& folder = launcherDir();
  if (!root.empty() && folder.size() > 3 && folder.size() >= root.size() &&
      _Util::equalsIgnoreCase(_Util::toUtf8(folder.substr(0, root.size())), _Util::toUtf8(root)) &&
      isExistingFile(joinPath(folder, NSTR("patchw32.dll")))) {
    // An old system-wide installation moves to the per-user folder.
    const NativeString bin = userDir() + NSTR("bin") + kPathSeparator;
    ensureDirectories(bin);
    for (const _Util::NativeChar* name :
         {NSTR("launcher.exe"), NSTR("launcher.ini"), NSTR("favicon.ico"), NSTR("Launcher_bg.bmp")}) {
      const NativeString source = joinPath(folder, name);
      // Files already in the per-user folder are kept, so an existing launcher.ini there is not
      // overwritten.
      if (isExistingFile(source) && !pathExists(bin + name)) copyFile(source, bin + name);
    }
    // Takes precedence over the elevation result below, so such an installation moves even when
    // its folder needs elevation.
    return NEED_RERUN_IN_APPDATA;
  }
  return elevate ? NEED_RERUN : SUCCESS;
}

}  // namespace Launcher
