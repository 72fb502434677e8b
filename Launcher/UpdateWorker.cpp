#include "Launcher/UpdateWorker.h"

#include <functional>
#include <vector>

#include "Launcher/Diagnostics/Log.h"
#include "Util/Environment.h"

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

}  // namespace

RESULT_CODE runUpdateSteps(MainProcess& driver) {
  const std::vector<std::function<RESULT_CODE()>> steps;
  for (const auto& step : steps) {
    const RESULT_CODE result = step();
    if (result != SUCCESS) return result;
    if (driver.isCancelRequested()) return USERCANCELED;
  }
  return SUCCESS;
}

RESULT_CODE updateWorker(MainProcess& driver) {
  const bool fromLoader = launchedFromLoader();
  Log("is executed from app loader : %s", fromLoader ? "true" : "false");
  const RESULT_CODE running = fromLoader ? driver.skipGameRunningCheck() : driver.checkGameRunning();
  if (running != SUCCESS) return running;
  const RESULT_CODE result = runUpdateSteps(driver);
  driver.cancelAll();
  return result;
}

}  // namespace Launcher
