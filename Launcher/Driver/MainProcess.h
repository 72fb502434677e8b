// The launcher driver: the one object that runs a launcher process from start
// to exit. MainProcess holds the platform-neutral sequences (start-up, result
// handling, shutdown); CMainProcess_Win supplies the platform operations and
// the splash window.
//
// Threading: constructed, initialised, handled and shut down on the main
// (window) thread. The update worker calls reportProgress, markUpdated,
// needElevation, validateInstalled, setBusyAnimation, reportFileError and the
// post* operations; every post* is safe from any thread. cancelRequested is
// written by the main thread only.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "Launcher/Base/ResultCode.h"
#include "Launcher/Diagnostics/LogReporter.h"
#include "Launcher/Process/CommandLine.h"
#include "Launcher/Update/UpdateHost.h"
#include "Launcher/Window/SplashModel.h"
#include "Util/NativeString.h"

namespace Launcher {

class MainProcess : public CUpdateHost {
 public:
  MainProcess();

  void cancelAll() override;
  virtual void postProgress(float fraction) = 0;
  virtual void onComponentUpdated(UPDATE component);
  virtual void onIdle();
  virtual ~MainProcess();
  virtual void sendExitEvent(RESULT_CODE result);
  virtual RESULT_CODE prepare();
  // 0 to go on, 1 to end the process.
  virtual int initialize();
  bool needElevation(UPDATE component) override;
  bool needElevationToWrite(const NativeString& folder) override;
  // For `folder` (ending with a separator): 0 writable, 1 not writable, 2
  // running as administrator.
  virtual int checkWritable(const NativeString& folder);
  virtual void postResult(RESULT_CODE result) = 0;
  virtual RESULT_CODE handleResult(RESULT_CODE result);
  void reportFileError(const char* where, int32_t code, const char* description) override;
  void postBackgroundChanged() override;
  std::optional<std::string> validateInstalled(UPDATE component, const CVersionInfo& installed,
                                               const CUpdateINFO& manifest) override;
  virtual bool acquireSingleInstance() = 0;
  virtual void releaseSingleInstance() = 0;
  virtual void setBusyAnimation(bool on) = 0;
  virtual void showMessage(const NativeString& caption, const NativeString& text) = 0;
  virtual void showError(const NativeString& text);
  virtual void showFatal(RESULT_CODE result);
  // The player's answer to an error box with Retry and Cancel; kNoBox when
  // no box can be shown (the text then went to standard error only).
  enum class RetryAnswer { kRetry, kCancel, kNoBox };
  virtual RetryAnswer askRetry(const NativeString& caption, const NativeString& text);
  // Starts the update worker thread, which posts its result when it ends.
  virtual void startUpdateWorker();
  virtual void postClose() = 0;
  virtual ArgList splitCommandLine() = 0;
  virtual RESULT_CODE checkGameRunning() = 0;
  virtual RESULT_CODE skipGameRunningCheck();
  virtual RESULT_CODE relaunchSelf(const ArgList& arguments) = 0;
  virtual RESULT_CODE relaunchFromInstance(const ArgList& arguments) = 0;
  virtual RESULT_CODE startAppLoader(const ArgList& arguments) = 0;
  virtual RESULT_CODE runApp();
  virtual RESULT_CODE loadConfig();
  virtual std::string urlConfigText();
  void setAppEnv(const NativeString& name, const NativeString& value) override;
  virtual void addDeviceDetails(Event& event);
  virtual bool hasCheckUpdateAppGameArgument();
  // The player asked to verify and repair the installed components.
  bool hasRepairArgument();

  void markUpdated(UPDATE component) override;
  void reportProgress(float fraction) override;
  // Cancels transfers, sends the exit event, joins the threads. Runs once.
  void shutdown();

  // Posts a creeping progress every `interval` until real progress arrives
  // or the driver shuts down. Called by the update worker.
  void startWaitingProgress(std::chrono::milliseconds interval);

  // The message-result sequence: handle, send the exit event, show a fatal
  // box, close the window. A result the player can clear gets a box with
  // Retry instead; Retry runs the update steps again in a new worker (what
  // this run downloaded is not fetched again) and the run goes on.
  void setPatchResult(RESULT_CODE result);
  // The text showFatal shows for `result`.
  std::string fatalText(RESULT_CODE result) const;

  bool isCancelRequested() const override { return cancelRequested.load(); }
  const std::map<NativeString, NativeString>& applicationEnvironment() const { return appEnv; }
  const std::unordered_set<UPDATE>& updated() const { return updatedComponents; }

 protected:
  // Makes this object the process-wide current driver and update host.
  void makeCurrent();
  // Also run by the destructor; a subclass whose overrides the threads call
  // runs it in its own destructor.
  void joinHelperThreads();

  std::map<NativeString, NativeString> appEnv;
  std::unordered_set<UPDATE> updatedComponents;
  std::list<std::thread> helperThreads;
  std::thread worker;
  std::atomic<bool> waitingProgress{false};
  std::mutex progressMutex;
  // Downloads and extraction report every read: only what the bar can show,
  // about 30 times a second, becomes a message to the window.
  ProgressGate postedProgress{33};  // guarded by progressMutex
  // Atomic because worker threads read it; only the main thread sets it.
  std::atomic<bool> cancelRequested{false};
  // Set by the worker when a folder a step must write needs an elevated
  // process, any folder, not only the launcher's: the relaunch that follows
  // NEED_RERUN is then the elevated one.
  std::atomic<bool> elevationWanted{false};
  bool shutDown = false;
  bool initialised = false;
  bool exitEventSent = false;
  bool prepared = false;
  RESULT_CODE prepareResult = SUCCESS;
};

// The process-wide current driver, or null. For the driver's own use; the
// update, transfer and diagnostics code sees only its host.
MainProcess* currentDriver();

// The process-wide token list, built once through the driver's
// splitCommandLine by whichever caller asks first. Thread-safe.
const ArgList& commandLineArgs(MainProcess& driver);

}  // namespace Launcher
