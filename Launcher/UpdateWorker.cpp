/*
 * Drives a whole update run on the worker thread. updateWorker first restores what an interrupted
 * run left behind and settles the question of a running game, then hands over to runUpdateSteps.
 * The steps run strictly in order, and the first result other than SUCCESS ends the run. Whatever
 * the steps return, the outstanding work is then cancelled and the manifest loaders are cleared.
 */
#include "Launcher/UpdateWorker.h"

#include <functional>
#include <vector>

#include "Launcher/Base/BlockedFile.h"
#include "Launcher/Base/Config.h"
#include "Launcher/Base/FilePlacement.h"
#include "Launcher/Base/FileSystem.h"
#include "Launcher/Base/StoragePaths.h"
#include "Launcher/Log/Log.h"
#include "Launcher/Relaunch.h"
#include "Launcher/Transport/AppDescriptor.h"
#include "Launcher/Transport/URLConfigSteps.h"
#include "Launcher/Update/ComponentUpdate.h"
#include "Launcher/Update/ManifestLoader.h"
#include "Launcher/Update/Repair.h"
#include "Util/Environment.h"
#include "Util/Text.h"

namespace Launcher {

namespace {

// Read once per process, and removed from the environment so that the
// application loader started later does not inherit it.
bool launchedFromLoader() {
  // The static keeps the first answer; a second read of the environment would find the variable
  // gone.
  static const bool fromLoader = [] {
    const auto value = _Util::getEnv(NSTR("CF_LAUNCH_FROM_LOADER"));
    if (!value || value->empty()) return false;
    _Util::unsetEnv(NSTR("CF_LAUNCH_FROM_LOADER"));
    return true;
  }();
  return fromLoader;
}

RESULT_CODE prepareStorage(MainProcess& driver) {
  driver.setBusyAnimation(true);
  if (!ensureDirectories(configDir())) {
    Log("fail to force directory %s", _Util::toUtf8(configDir()).c_str());
    return FAIL_TO_INIT_STORAGE;
  }
  removeFile(dataDir() + NSTR("url_config.json"));
  // Comes before the loaders start, so that they work with the refreshed configuration.
  URLConfig::refreshURLConfig();
  // Starts all five manifest loaders up front, so later components' manifests can arrive while
  // earlier components are being updated.
  for (UPDATE component : {launcher, app_loader, app_components, app_modules, app_game})
    manifestLoader(component)->start();
  driver.setBusyAnimation(false);
  return SUCCESS;
}

// Reports SUCCESS whatever becomes of the images and routes, so neither can stop an update.
RESULT_CODE startWaitingProgressStep(MainProcess& driver) {
  driver.startWaitingProgress(std::chrono::milliseconds(16));
  URLConfig::downloadInGameImages();
  URLConfig::fetchRoutes();
  return SUCCESS;
}

RESULT_CODE updateLauncherStep(MainProcess& driver) {
  const RESULT_CODE result = updateComponent(launcher);
  if (result != SUCCESS) return result;
  // NEED_RERUN is not SUCCESS, so it ends the step loop: after replacing itself the launcher
  // leaves the other components to the next run.
  return driver.updated().count(launcher) != 0 ? NEED_RERUN : SUCCESS;
}

// Placed after the launcher's own update, so a launcher without these ids can still be replaced by
// a newer one.
RESULT_CODE checkBrandIds() {
  const Config& config = Config::instance();
  if (config.clientId.empty()) return INVALID_CLIENT_ID;
  if (config.pathId.empty()) return INVALID_PATH_ID;
  return SUCCESS;
}

void updateDescriptor() {
  const std::string version = readSwfVersion();
  std::string text;
  // Without a template the existing descriptor is left alone.
  if (loadDescriptorTemplate(text)) updateAppDescriptor(version, std::move(text));
}

}  // namespace

RESULT_CODE runUpdateSteps(MainProcess& driver) {
  const std::vector<std::function<RESULT_CODE()>> steps = {
      placeLauncher,
      [&] { return prepareStorage(driver); },
      [&] { return startWaitingProgressStep(driver); },
      [&] { return updateLauncherStep(driver); },
      checkBrandIds,
      [] { return updateComponent(app_loader); },
      [] { return updateComponent(app_components); },
      [] { return updateComponent(app_modules); },
      [] { return updateComponent(app_game); },
      [&] { return driver.hasRepairArgument() ? repairComponents() : SUCCESS; },
  };
  for (const auto& step : steps) {
    const RESULT_CODE result = step();
    // Tested before the cancel request, so a step that fails while the user cancels reports its
    // own result, not USERCANCELED.
    if (result != SUCCESS) return result;
    if (driver.isCancelRequested()) return USERCANCELED;
  }
  // Reached only when every step succeeded; a failed or cancelled run keeps its temporary folder.
  removePath(tempDir());
  driver.reportProgress(1.0f);
  return SUCCESS;
}

RESULT_CODE updateWorker(MainProcess& driver) {
  // What stood in the way of an earlier try is no news for this one.
  forgetBlockedFile();
  // A run killed in the middle of a full update may have left the player's
  // kept entries beside their folder; they go back before anything else.
  for (UPDATE component : {app_loader, app_components, app_modules, app_game})
    restoreHeldEntries(componentDir(component));
  const bool fromLoader = launchedFromLoader();
  Log("is executed from app loader : %s", fromLoader ? "true" : "false");
  const RESULT_CODE running = fromLoader ? driver.skipGameRunningCheck() : driver.checkGameRunning();
  // Leaves before runUpdateSteps has started any manifest loader, so the cleanup below is not
  // needed here.
  if (running != SUCCESS) return running;
  const RESULT_CODE result = runUpdateSteps(driver);
  // The descriptor is refreshed only after a complete run, and its outcome doesn't change the
  // result.
  if (result == SUCCESS) updateDescriptor();
  // Cancelling comes first, so that loaders still at work are told to stop before they are
  // cleared.
  driver.cancelAll();
  clearManifestLoaders();
  return result;
}

}  // namespace Launcher
