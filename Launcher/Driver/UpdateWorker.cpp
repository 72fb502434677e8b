#include "Launcher/Driver/UpdateWorker.h"

#include <chrono>
#include <functional>
#include <vector>

#include "Launcher/Base/BlockedFile.h"
#include "Launcher/Base/FilePlacement.h"
#include "Launcher/Base/FileSystem.h"
#include "Launcher/Base/StoragePaths.h"
#include "Launcher/Log/Log.h"
#include "Launcher/Process/LauncherPlacement.h"
#include "Launcher/Update/ComponentUpdate.h"
#include "Launcher/Update/ManifestLoader.h"
#include "Launcher/Update/Repair.h"
#include "Launcher/Update/UpdateSteps.h"
#include "Util/Environment.h"
#include "Util/Text.h"

namespace Launcher {

namespace {

// Read once per process, and removed from the environment so that the
// application loader started later does not inherit it.
bool launchedFromLoader() {
  static const bool fromLoader = [] {
    const auto value = _Util::getEnv(NSTR("CF_LAUNCH_FROM_LOADER"));
    if (!value || value->empty()) return false;
    _Util::unsetEnv(NSTR("CF_LAUNCH_FROM_LOADER"));
    return true;
  }();
  return fromLoader;
}

// The busy dots stay on after a failure: the run ends there.
RESULT_CODE prepareStorageStep(MainProcess& driver) {
  driver.setBusyAnimation(true);
  const RESULT_CODE result = prepareStorage();
  if (result != SUCCESS) return result;
  driver.setBusyAnimation(false);
  return SUCCESS;
}

RESULT_CODE updateLauncherStep(MainProcess& driver) {
  const RESULT_CODE result = updateComponent(launcher);
  if (result != SUCCESS) return result;
  return driver.updated().count(launcher) != 0 ? NEED_RERUN : SUCCESS;
}

}  // namespace

RESULT_CODE runUpdateSteps(MainProcess& driver) {
  const std::vector<std::function<RESULT_CODE()>> steps = {
      [&] { return placeLauncher(driver.needElevation(launcher)); },
      [&] { return prepareStorageStep(driver); },
      [&] {
        driver.startWaitingProgress(std::chrono::milliseconds(16));
        return fetchImagesAndRoutes();
      },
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
    if (result != SUCCESS) return result;
    if (driver.isCancelRequested()) return USERCANCELED;
  }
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
  if (running != SUCCESS) return running;
  const RESULT_CODE result = runUpdateSteps(driver);
  if (result == SUCCESS) updateDescriptor();
  driver.cancelAll();
  clearManifestLoaders();
  return result;
}

}  // namespace Launcher
