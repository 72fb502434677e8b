// The launcher's driver for a desktop session: MainProcess plus the platform
// operations (single instance, message boxes, process start) and the splash
// window it is at the same time.
//
// Threading: as MainProcess; window handlers run on the main thread.
#pragma once

#include <memory>

#include "Launcher/LauncherWnd.h"
#include "Launcher/MainProcess.h"
#include "Util/NamedMutex.h"

class CMainProcess_Win : public Launcher::MainProcess, public Launcher::CLauncherWnd {
 public:
  // Keeps `commandLine` (the raw command line, modified in place by
  // splitCommandLine) and becomes the current driver.
  explicit CMainProcess_Win(_Util::NativeChar* commandLine);
  ~CMainProcess_Win() override;

  // Driver operations.
  void postProgress(float fraction) override;
  int initialize() override;
  void postResult(Launcher::RESULT_CODE result) override;
  bool acquireSingleInstance() override;
  void releaseSingleInstance() override;
  void setBusyAnimation(bool on) override;
  void showMessage(const Launcher::NativeString& caption, const Launcher::NativeString& text) override;
  void postClose() override;
  Launcher::ArgList splitCommandLine() override;
  Launcher::RESULT_CODE checkGameRunning() override;
  Launcher::RESULT_CODE relaunchSelf(const Launcher::ArgList& arguments) override;
  Launcher::RESULT_CODE relaunchFromInstance(const Launcher::ArgList& arguments) override;
  Launcher::RESULT_CODE startAppLoader(const Launcher::ArgList& arguments) override;
  void postBackgroundChanged() override;
  Launcher::RESULT_CODE loadConfig() override;
  std::string urlConfigText() override;
  void addDeviceDetails(Launcher::Event& event) override;

  // Window handlers.
  Launcher::LResult windowProc(uint32_t message, Launcher::WParam wParam, Launcher::LParam lParam) override;
  void onDestroy() override;
  void onCreate() override;

 private:
  _Util::NativeChar* commandLine;
  std::unique_ptr<_Util::NamedMutex> instanceMutex;
};
