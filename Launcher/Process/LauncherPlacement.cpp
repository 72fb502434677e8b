#include "Launcher/Process/LauncherPlacement.h"

#include <mutex>

#include "Launcher/Base/FilePlacement.h"
#include "Launcher/Base/FileSystem.h"
#include "Launcher/Base/StoragePaths.h"
#include "Util/Environment.h"
#include "Util/Text.h"

namespace Launcher {

namespace {

std::mutex g_placedMutex;
NativeString g_placedLauncher;

}  // namespace

const NativeString& programFilesRoot() {
  static const NativeString root = [] {
    NativeString path = queryProgramFilesFolder();
    if (path.empty()) {
      const NativeString drive = _Util::getEnv(NSTR("SystemDrive")).value_or(NativeString());
      return (drive.empty() ? NativeString(NSTR("C:")) : drive) + NSTR("\\Program Files");
    }
    // A 32-bit launcher gets the "(x86)" folder; the bare root covers both.
    if (path.size() >= 5 && _Util::equalsIgnoreCase(_Util::toUtf8(path.substr(path.size() - 5)), "(x86)")) {
      path.resize(path.size() - 5);
      const auto first = path.find_first_not_of(NSTR(" \t"));
      const auto last = path.find_last_not_of(NSTR(" \t"));
      path = first == NativeString::npos ? NativeString() : path.substr(first, last - first + 1);
    }
    return path;
  }();
  return root;
}

NativeString launcherFilePath() {
  std::lock_guard<std::mutex> lock(g_placedMutex);
  return g_placedLauncher.empty() ? exePath() : g_placedLauncher;
}

RESULT_CODE placeLauncher(bool elevate) {
  const NativeString expected = joinPath(launcherDir(), NSTR("launcher.exe"));
  if (exePath() != expected) {
    RESULT_CODE result = deleteOrRetire(expected);
    if (result == SUCCESS && !renamePath(exePath(), expected) && !copyFile(exePath(), expected)) result = FAIL_TO_COPY;
    if (result != SUCCESS) return elevate ? NEED_RERUN : result;
    std::lock_guard<std::mutex> lock(g_placedMutex);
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
      if (isExistingFile(source) && !pathExists(bin + name)) copyFile(source, bin + name);
    }
    return NEED_RERUN_IN_APPDATA;
  }
  return elevate ? NEED_RERUN : SUCCESS;
}

}  // namespace Launcher
