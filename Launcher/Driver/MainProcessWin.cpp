#include "Launcher/Driver/MainProcessWin.h"

#include <bit>
#include <cstdio>
#include <chrono>
#include <string_view>
#include <system_error>
#include <unordered_set>

#include "Launcher/Base/Config.h"
#include "Launcher/Base/FilePlacement.h"
#include "Launcher/Base/FileSystem.h"
#include "Launcher/Base/StoragePaths.h"
#include "Launcher/Brand/Resources.h"
#include "Launcher/Diagnostics/WmiQuery.h"
#include "Launcher/Driver/UpdateWorker.h"
#include "Launcher/Log/Log.h"
#include "Launcher/Process/AppLaunch.h"
#include "Launcher/Process/CommandLine.h"
#include "Launcher/Process/Elevation.h"
#include "Launcher/Process/LauncherPlacement.h"
#include "Launcher/Process/Process.h"
#include "Launcher/Process/SingleInstance.h"
#include "Launcher/Transport/Patch/PatchApply.h"
#include "Launcher/Update/UpdateInfo.h"
#include "Launcher/Update/VersionInfo.h"
#include "Util/Text.h"

using namespace Launcher;

CMainProcess_Win::CMainProcess_Win(_Util::NativeChar* commandLine) : commandLine(commandLine) { makeCurrent(); }

// The DEVICE thread calls this object's overrides, also when shutdown never
// ran (no window could be made).
CMainProcess_Win::~CMainProcess_Win() { joinHelperThreads(); }

void CMainProcess_Win::addDeviceDetails(Event& event) { addWmiInventories(event); }

void CMainProcess_Win::postProgress(float fraction) {
  postMessage(MSG_PROGRESS, std::bit_cast<uint32_t>(fraction), 0);
}

// Sweeps on every call, also when the exit event was already sent.
void CMainProcess_Win::sendExitEvent(RESULT_CODE result) {
  MainProcess::sendExitEvent(result);
  sweepDeleteLeftovers();
}

int CMainProcess_Win::initialize() {
  const int result = MainProcess::initialize();
  if (result != 0) return result;
  if (isNewInstalled()) setAppEnv(NSTR("QZ_ENV_IS_NEW_INSTALLED"), NSTR("yes"));
  if (!patchLibraryAvailable()) {
    Log("expapply.dll cannot loaded. rtpatch disabled. force to run self update");
    versionRecord(launcher)->version.clear();
  }
  Log("running mode: %s", isAdministrator() ? "admin" : "normal");
  for (UPDATE component : {launcher, app_loader, app_game, app_components, app_modules}) {
    static const char* const kPathLines[] = {"", "launcher update path : %s", "app loader update path : %s",
                                             "app components update path : %s", "app modules update path : %s",
                                             "app game update path : %s"};
    Log(kPathLines[component], _Util::toUtf8(componentDir(component)).c_str());
  }
  sweepDeleteLeftovers();
  // Files an update retired anywhere in a component's folder.
  sweepComponentLeftovers();
  return 0;
}

void CMainProcess_Win::postResult(RESULT_CODE result) { postMessage(MSG_RESULT, static_cast<WParam>(result), 0); }

bool CMainProcess_Win::acquireSingleInstance() {
  if (instanceMutex) return true;
  std::string failure;
  instanceMutex = acquireInstanceMutex(commandLine, failure);
  // Only another launcher ends this one silently; any other reason is the
  // player's to see.
  if (!instanceMutex && !failure.empty())
    showError(_Util::fromUtf8("Cannot create the single-instance lock: " + failure));
  return instanceMutex != nullptr;
}

void CMainProcess_Win::releaseSingleInstance() { instanceMutex.reset(); }

int CMainProcess_Win::checkWritable(const NativeString& folder) { return checkFolderWritable(folder); }

void CMainProcess_Win::postClose() { postMessage(MSG_CLOSE, 0, 0); }

// A retry is only ever asked with the splash window up, which owns the box.
// As with showMessage, standard error carries the text too (showFatal's
// when there is no box).
MainProcess::RetryAnswer CMainProcess_Win::askRetry(const NativeString& caption, const NativeString& text) {
  const std::string captionText = _Util::toUtf8(caption);
  const std::string bodyText = _Util::toUtf8(text);
  const std::optional<bool> retry =
      hasWindow() && host() != nullptr ? host()->askRetry(captionText, bodyText) : std::nullopt;
  if (!retry) return RetryAnswer::kNoBox;
  std::fprintf(stderr, "%s: %s\n%s\n", captionText.c_str(), bodyText.c_str(), *retry ? "Retry" : "Cancel");
  std::fflush(stderr);
  return *retry ? RetryAnswer::kRetry : RetryAnswer::kCancel;
}

ArgList CMainProcess_Win::splitCommandLine() { return splitCommandLineInPlace(commandLine); }

RESULT_CODE CMainProcess_Win::checkGameRunning() {
  return findRunningAppLoader(loaderDir()) ? RUNNING_GAME : SUCCESS;
}

RESULT_CODE CMainProcess_Win::relaunchSelf(const ArgList& arguments) {
  if (elevationWanted || needElevation(launcher))
    return runProcess(NativeString(), launcherFilePath(), joinArguments(arguments), NSTR("runas"));
  return runProcess(NativeString(), joinPath(launcherDir(), NSTR("launcher.exe")), joinArguments(arguments),
                    NativeString());
}

RESULT_CODE CMainProcess_Win::relaunchFromInstance(const ArgList& arguments) {
  return runProcess(NativeString(), userDir() + NSTR("bin") + kPathSeparator + NSTR("launcher.exe"),
                    joinArguments(arguments), NativeString());
}

RESULT_CODE CMainProcess_Win::startAppLoader(const ArgList& arguments) {
  return runProcess(loaderDir(), kAppLoaderFile, joinArguments(arguments), NativeString());
}

std::optional<std::string> CMainProcess_Win::validateInstalled(UPDATE component, const CVersionInfo& installed,
                                                               const CUpdateINFO& manifest) {
  if (auto reason = validateInstalledFolder(component, installed)) return reason;
  if (component != app_loader) return std::nullopt;
  if (!isExistingFile(joinPath(loaderDir(), kAppLoaderFile))) return "not exists app loader executable file!(Halvex.exe)";
  const int32_t wanted = archCode(manifest.arch);
  const int32_t have = appLoaderArchitecture(loaderDir());
  if (wanted != 0 && have != 0 && have != wanted) {
    // The wrong build goes entirely, so the full package replaces it.
    removeFile(installed.filePath);
    removePath(loaderDir());
    return "MISMATCH_ARCHITECTURE";
  }
  return std::nullopt;
}

void CMainProcess_Win::postBackgroundChanged() { postMessage(MSG_BACKGROUND, 0, 0); }

// A leftover the player may not remove is swept at every start and exit; it
// is no news to the publisher.
void CMainProcess_Win::reportFileError(const char* where, int32_t code, const char* description) {
  const std::error_condition condition = std::system_category().default_error_condition(code);
  if (where != nullptr && std::string_view(where) == "remove" &&
      (condition == std::errc::permission_denied || condition == std::errc::operation_not_permitted))
    return;
  MainProcess::reportFileError(where, code, description);
}

RESULT_CODE CMainProcess_Win::loadConfig() {
  return loadBrandConfig(Config::instance(), readResourceText(RESOURCE_LAUNCHER_CONFIG),
                         joinPath(launcherDir(), NSTR("launcher.ini")));
}

std::string CMainProcess_Win::urlConfigText() { return readResourceText(RESOURCE_URL_CONFIG); }
