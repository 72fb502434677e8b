// A driver whose platform operations record what the driver asked of them,
// so the platform-neutral sequences can be checked without a window.
#pragma once

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "Launcher/Brand/Resources.h"
#include "Launcher/Driver/MainProcess.h"
#include "Launcher/Transport/ServerList/URLConfig.h"
#include "Util/Text.h"

class TestDriver : public Launcher::MainProcess {
 public:
  TestDriver() { makeCurrent(); }
  // The DEVICE thread calls this object's overrides.
  ~TestDriver() override { joinHelperThreads(); }

  std::vector<std::string> calls;
  std::vector<std::string> messages;  // "caption|text"
  bool instanceAvailable = true;
  Launcher::RESULT_CODE configResult = Launcher::SUCCESS;
  Launcher::RESULT_CODE runAppResult = Launcher::SUCCESS;
  Launcher::RESULT_CODE relaunchResult = Launcher::SUCCESS;
  std::vector<float> progress;

  void postProgress(float fraction) override { progress.push_back(fraction); }
  void postResult(Launcher::RESULT_CODE) override { calls.push_back("postResult"); }
  void postBackgroundChanged() override { calls.push_back("postBackgroundChanged"); }
  bool acquireSingleInstance() override {
    calls.push_back("acquireSingleInstance");
    return instanceAvailable;
  }
  void releaseSingleInstance() override { calls.push_back("releaseSingleInstance"); }
  void setBusyAnimation(bool) override {}
  void showMessage(const Launcher::NativeString& caption, const Launcher::NativeString& text) override {
    calls.push_back("showMessage");
    messages.push_back(_Util::toUtf8(caption + NSTR("|") + text));
  }
  void postClose() override { calls.push_back("postClose"); }
  Launcher::ArgList splitCommandLine() override { return {}; }
  Launcher::RESULT_CODE checkGameRunning() override { return Launcher::SUCCESS; }
  Launcher::RESULT_CODE relaunchSelf(const Launcher::ArgList& arguments) override {
    calls.push_back("relaunchSelf " + join(arguments));
    return relaunchResult;
  }
  Launcher::RESULT_CODE relaunchFromInstance(const Launcher::ArgList& arguments) override {
    calls.push_back("relaunchFromInstance " + join(arguments));
    return relaunchResult;
  }
  Launcher::RESULT_CODE startAppLoader(const Launcher::ArgList&) override { return Launcher::SUCCESS; }
  Launcher::RESULT_CODE runApp() override {
    calls.push_back("runApp");
    return runAppResult;
  }
  Launcher::RESULT_CODE loadConfig() override { return configResult; }
  std::string urlConfigText() override { return Launcher::readResourceText(Launcher::RESOURCE_URL_CONFIG); }
  void sendExitEvent(Launcher::RESULT_CODE result) override {
    calls.push_back(std::string("sendExitEvent ") + Launcher::resultCodeName(result));
    MainProcess::sendExitEvent(result);
  }
  void showFatal(Launcher::RESULT_CODE result) override {
    calls.push_back(std::string("showFatal ") + Launcher::resultCodeName(result));
    MainProcess::showFatal(result);
  }
  RetryAnswer retryAnswer = RetryAnswer::kNoBox;
  RetryAnswer askRetry(const Launcher::NativeString& caption, const Launcher::NativeString& text) override {
    calls.push_back("askRetry");
    messages.push_back(_Util::toUtf8(caption + NSTR("|") + text));
    return retryAnswer;
  }
  void startUpdateWorker() override { calls.push_back("startUpdateWorker"); }

  void requestCancel() { cancelRequested = true; }
  void startWorker(std::function<void()> work) { worker = std::thread(std::move(work)); }
  bool isWaitingProgress() const { return waitingProgress; }
  void setWaitingProgress() { waitingProgress = true; }

 private:
  static std::string join(const Launcher::ArgList& arguments) {
    std::string out;
    for (const auto& argument : arguments) out += (out.empty() ? "" : " ") + _Util::toUtf8(argument);
    return out;
  }
};

// Loads the built-in server list once and switches telemetry off. Applying
// the same "rum" url and key again leaves the switch alone, so drivers
// initialised afterwards keep every event queued and touch no network.
inline void keepTelemetryOff() {
  TestDriver().prepare();
  Launcher::RumConfig::instance().isEnabled = false;
}
