// The launcher's driver for a desktop session: MainProcess plus the platform
// operations (single instance, message boxes, process start) and the splash
// window it is at the same time.
//
// Threading: as MainProcess; window handlers run on the main thread.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "Launcher/Driver/MainProcess.h"
#include "Launcher/Window/LauncherWnd.h"
#include "Launcher/Window/SplashModel.h"
#include "Launcher/Window/TerminalProgress.h"
#include "Util/NamedMutex.h"

class CMainProcess_Win : public Launcher::MainProcess, public Launcher::CLauncherWnd {
 public:
  // Keeps `commandLine` (the raw command line, modified in place by
  // splitCommandLine) and becomes the current driver.
  explicit CMainProcess_Win(_Util::NativeChar* commandLine);
  ~CMainProcess_Win() override;

  void postProgress(float fraction) override;
  void sendExitEvent(Launcher::RESULT_CODE result) override;
  int initialize() override;
  void postResult(Launcher::RESULT_CODE result) override;
  int checkWritable(const Launcher::NativeString& folder) override;
  bool acquireSingleInstance() override;
  void releaseSingleInstance() override;
  void setBusyAnimation(bool on) override;
  void reportTransferWaiting(bool waiting) override;
  void showMessage(const Launcher::NativeString& caption, const Launcher::NativeString& text) override;
  RetryAnswer askRetry(const Launcher::NativeString& caption, const Launcher::NativeString& text) override;
  void postClose() override;
  Launcher::ArgList splitCommandLine() override;
  Launcher::RESULT_CODE checkGameRunning() override;
  Launcher::RESULT_CODE relaunchSelf(const Launcher::ArgList& arguments) override;
  Launcher::RESULT_CODE relaunchFromInstance(const Launcher::ArgList& arguments) override;
  Launcher::RESULT_CODE startAppLoader(const Launcher::ArgList& arguments) override;
  void postBackgroundChanged() override;
  void reportFileError(const char* where, int32_t code, const char* description) override;
  std::optional<std::string> validateInstalled(Launcher::UPDATE component, const Launcher::CVersionInfo& installed,
                                               const Launcher::CUpdateINFO& manifest) override;
  Launcher::RESULT_CODE loadConfig() override;
  std::string urlConfigText() override;
  void addDeviceDetails(Launcher::Event& event) override;

  // Window handlers.
  Launcher::LResult windowProc(uint32_t message, Launcher::WParam wParam, Launcher::LParam lParam) override;
  Launcher::LResult onTimer(Launcher::WParam wParam, Launcher::LParam lParam) override;
  Launcher::LResult onLButtonDown(Launcher::WParam wParam, Launcher::LParam lParam) override;
  Launcher::LResult onNcHitTest(Launcher::WParam wParam, Launcher::LParam lParam) override;
  void onDestroy() override;
  void onPaint() override;
  void onCreate() override;

  // Takes the size of "Launcher_bg.bmp" when one loads.
  bool loadBackground();
  // Places the cross, the bar and the centred window.
  void layout();
  // What the window shows now.
  Launcher::Frame frame() const;

  static constexpr uint32_t TIMER_BUSY = 1;

 private:
  void showProgress(float fraction);

  _Util::NativeChar* commandLine;
  std::unique_ptr<_Util::NamedMutex> instanceMutex;

  int width = 416;
  int height = 250;
  bool hasBackground = false;
  bool hasProgressControl = false;
  // The busy dots run while a step asks for them or a transfer waits for
  // its host; guarded by busyMutex, which is taken before statusMutex.
  void updateBusyAnimation();
  std::mutex busyMutex;
  bool busyRequested = false;
  int waitingTransfers = 0;
  bool busyShown = false;
  // The worker empties the status text while the window thread draws it.
  mutable std::mutex statusMutex;
  std::string statusText;
  Launcher::Rect textRect;
  Launcher::Rect cancelRect{0, 0, 10, 10};
  Launcher::Rect barRect;
  int barPosition = 0;
  Launcher::ProgressGate progressGate;
  Launcher::TerminalProgress terminalProgress;
};
