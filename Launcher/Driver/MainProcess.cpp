#include "Launcher/Driver/MainProcess.h"

#include <algorithm>
#include <mutex>

#include "Launcher/Base/Config.h"
#include "Launcher/Base/StoragePaths.h"
#include "Launcher/Brand/BuildInfo.h"
#include "Launcher/Diagnostics/DeviceInfo.h"
#include "Launcher/Diagnostics/Identity.h"
#include "Launcher/Diagnostics/LogReporter.h"
#include "Launcher/Diagnostics/RumEndpoint.h"
#include "Launcher/Driver/UpdateWorker.h"
#include "Launcher/Lifecycle/DeviceEvent.h"
#include "Launcher/Lifecycle/LifecycleEvents.h"
#include "Launcher/Log/Log.h"
#include "Launcher/Process/AppLaunch.h"
#include "Launcher/Process/CommandLine.h"
#include "Launcher/Transport/Http/TransferSettings.h"
#include "Launcher/Transport/Http/UserAgent.h"
#include "Launcher/Transport/ServerList/Placeholders.h"
#include "Launcher/Transport/ServerList/URLConfig.h"
#include "Launcher/Update/VersionInfo.h"
#include "Launcher/Window/FatalMessage.h"
#include "Util/File.h"
#include "Util/Text.h"

namespace Launcher {

namespace {

std::atomic<MainProcess*> g_currentDriver{nullptr};

}  // namespace

MainProcess* currentDriver() { return g_currentDriver.load(); }

const ArgList& commandLineArgs(MainProcess& driver) {
  static std::once_flag once;
  static ArgList args;
  std::call_once(once, [&] { args = driver.splitCommandLine(); });
  return args;
}

MainProcess::MainProcess() = default;

MainProcess::~MainProcess() {
  joinHelperThreads();
  resignCurrentHost();
  MainProcess* self = this;
  g_currentDriver.compare_exchange_strong(self, nullptr);
}

void MainProcess::makeCurrent() {
  g_currentDriver.store(this);
  makeCurrentHost();
}

void MainProcess::cancelAll() { _Util::CCancelObj::Pool::cancelAll(); }

void MainProcess::onComponentUpdated(UPDATE) {}

void MainProcess::onIdle() {}

void MainProcess::sendExitEvent(RESULT_CODE result) {
  if (exitEventSent) return;
  exitEventSent = true;
  queueExitEvent(result);
}

RESULT_CODE MainProcess::prepare() {
  if (prepared) return prepareResult;
  prepared = true;
  static std::once_flag sinkOnce;
  std::call_once(sinkOnce, [] {
    // The layers below learn from here what only the run knows: where the
    // log goes, who takes their telemetry events, the launcher's version.
    setLogFolderSource([] {
      CUpdateHost* host = currentUpdateHost();
      if (host != nullptr && host->needElevation(launcher)) return desktopDir();
      return dataDir();
    });
    setEventSink(&LogReporter::enQueue);
    setLauncherVersionSource([] { return versionRecord(launcher)->version; });
    addLogSink(fileLogSink);
  });
  Log("launcher awake : CI_BUILD_VERSION %s, LauncherPath : %s", kBuildVersion,
      _Util::toUtf8(launcherDir()).c_str());
  prepareResult = loadConfig();
  if (prepareResult == SUCCESS) {
    const TransferSettings settings = transferSettingsOf(Config::instance());
    setTransferSettings(settings);
    Log("transfers : at least %ld bytes/s over %ld s, %d connections for packages of %llu bytes and more",
        settings.lowSpeedBytes, settings.lowSpeedSeconds, settings.connections,
        static_cast<unsigned long long>(settings.rangesFrom));
  }
  if (prepareResult == SUCCESS && !URLConfig::loadURLConfig(urlConfigText())) prepareResult = FAIL_TO_LOAD_URL_CONFIG;
  return prepareResult;
}

int MainProcess::initialize() {
  if (initialised) return 0;
  if (!acquireSingleInstance()) return 1;
  const RESULT_CODE prepared = prepare();
  if (prepared != SUCCESS) {
    if (prepared == INVALID_BRAND) {
      showError(NSTR("Invalid brand"));
    } else if (prepared == INVALID_ENVIRONMENT) {
      showError(NSTR("Invalid environment"));
    } else {
      showFatal(prepared);
    }
    return 1;
  }
  setCommonEventFields();
  setUserAgent(buildUserAgent());
  if (!LogReporter::hasWorker()) {
    // The identifiers exist before the first event leaves.
    initIdentity();
    LogReporter::startReporter(rumEndpoint);
  }
  queueStartEvent();
  helperThreads.emplace_back([this] { queueDeviceEvent([this](Event& event) { addDeviceDetails(event); }); });
  // Goes through the current driver, so an error after this driver is gone
  // reaches no dead object.
  setFileErrorCallback([](const char* where, int32_t code, const char* description) {
    if (MainProcess* driver = currentDriver()) driver->reportFileError(where, code, description);
  });
  initialised = true;
  return 0;
}

bool MainProcess::needElevation(UPDATE component) { return needElevationToWrite(componentDir(component)); }

bool MainProcess::needElevationToWrite(const NativeString& folder) {
  if (checkWritable(folder) != 1) return false;
  elevationWanted = true;
  return true;
}

int MainProcess::checkWritable(const NativeString&) { return 0; }

RESULT_CODE MainProcess::handleResult(RESULT_CODE result) {
  switch (result) {
    case SUCCESS:
    case RUNNING_GAME:
      return runApp();
    case NEED_RERUN:
    case NEED_RERUN_IN_APPDATA: {
      releaseSingleInstance();
      // A repair the player asked for goes on in the relaunched launcher.
      ArgList arguments{NSTR("rerun")};
      if (hasRepairArgument()) arguments.push_back(NSTR("repair"));
      const RESULT_CODE relaunched =
          result == NEED_RERUN ? relaunchSelf(arguments) : relaunchFromInstance(arguments);
      return relaunched == SUCCESS ? RESTART : relaunched;
    }
    default:
      return result;
  }
}

void MainProcess::reportFileError(const char* where, int32_t code, const char* description) {
  if (where == nullptr) return;
  queueFileErrorEvent(where, code, description);
}

void MainProcess::postBackgroundChanged() {}

std::optional<std::string> MainProcess::validateInstalled(UPDATE component, const CVersionInfo& installed,
                                                          const CUpdateINFO&) {
  return validateInstalledFolder(component, installed);
}

RESULT_CODE MainProcess::runApp() { return startAppLoader(prepareAppLoaderHandOver(appEnv)); }

void MainProcess::showError(const NativeString& text) { showMessage(NSTR("Error"), text); }

void MainProcess::showFatal(RESULT_CODE result) {
  switch (result) {
    case SUCCESS:
    case USERCANCELED:
    case RESTART:
    case RUNNING_GAME:
      return;
    default:
      break;
  }
  showError(_Util::fromUtf8(fatalText(result)));
}

std::string MainProcess::fatalText(RESULT_CODE result) const {
  return Launcher::fatalText(result, lastBlockedFile(), launcherDir(), Identity::instance().puid);
}

MainProcess::RetryAnswer MainProcess::askRetry(const NativeString&, const NativeString&) {
  return RetryAnswer::kNoBox;
}

void MainProcess::startUpdateWorker() {
  worker = std::thread([this] { postResult(updateWorker(*this)); });
}

RESULT_CODE MainProcess::skipGameRunningCheck() { return SUCCESS; }

RESULT_CODE MainProcess::loadConfig() { return Config::instance().loadFile(&configFilePath()); }

std::string MainProcess::urlConfigText() {
  std::string text;
  _Util::readFileText(joinPath(launcherDir(), NSTR("url_config.json")), text);
  return text;
}

void MainProcess::setAppEnv(const NativeString& name, const NativeString& value) {
  if (value.empty()) {
    appEnv.erase(name);
  } else {
    appEnv[name] = value;
  }
}

void MainProcess::addDeviceDetails(Event&) {}

bool MainProcess::hasCheckUpdateAppGameArgument() {
  return containsCheckUpdateAppGame(commandLineArgs(*this));
}

bool MainProcess::hasRepairArgument() { return containsRepair(commandLineArgs(*this)); }

void MainProcess::markUpdated(UPDATE component) {
  updatedComponents.insert(component);
  onComponentUpdated(component);
}

void MainProcess::reportProgress(float fraction) {
  const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now().time_since_epoch())
                          .count();
  std::lock_guard<std::mutex> lock(progressMutex);
  waitingProgress = false;
  if (postedProgress.accept(fraction, now)) postProgress(fraction);
}

void MainProcess::setPatchResult(RESULT_CODE result) {
  Log("setPatchResult %s", resultCodeName(result));
  const RESULT_CODE final = handleResult(result);
  if (offersRetry(final) && !cancelRequested) {
    const RetryAnswer answer = askRetry(NSTR("Error"), _Util::fromUtf8(fatalText(final)));
    // The player may have closed the window while the box was up.
    if (answer == RetryAnswer::kRetry && !cancelRequested && !shutDown) {
      Log("retry after %s", resultCodeName(final));
      // The worker posted its result as its last act.
      if (worker.joinable()) worker.join();
      startUpdateWorker();
      return;
    }
    if (answer != RetryAnswer::kNoBox) {
      sendExitEvent(final);
      postClose();
      return;
    }
  }
  sendExitEvent(final);
  showFatal(final);
  postClose();
}

void MainProcess::shutdown() {
  if (shutDown) return;
  shutDown = true;
  cancelAll();
  // After the worker has ended: the exit event reads the version records it
  // writes.
  if (worker.joinable()) worker.join();
  sendExitEvent(cancelRequested ? USERCANCELED : SUCCESS);
  joinHelperThreads();
  // Nothing of the run is left but telemetry: another launcher may start
  // while the last events leave.
  releaseSingleInstance();
  // Last, so that the events of the threads above leave with it.
  LogReporter::stopReporter();
}

void MainProcess::joinHelperThreads() {
  // The creeping bar must not outlive the run it decorates.
  waitingProgress = false;
  for (std::thread& thread : helperThreads)
    if (thread.joinable()) thread.join();
  helperThreads.clear();
}

void MainProcess::startWaitingProgress(std::chrono::milliseconds interval) {
  waitingProgress.exchange(true);
  // Joined at shutdown, which clears the flag first, so it never touches a
  // driver that is gone.
  helperThreads.emplace_back([this, interval] {
    float fraction = 0.001f;
    while (waitingProgress) {
      {
        std::lock_guard<std::mutex> lock(progressMutex);
        postProgress(std::min(fraction, 1.0f));
      }
      std::this_thread::sleep_for(interval);
      fraction = fraction + 0.001f >= 1.0f ? 0.001f : fraction + 0.001f;
    }
  });
}

}  // namespace Launcher
