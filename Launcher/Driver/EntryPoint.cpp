#include "Launcher/Driver/EntryPoint.h"

#include "Launcher/Driver/MainProcessWin.h"
#include "Launcher/Process/CommandLine.h"
#include "Launcher/Update/UpdateCheck.h"

namespace Launcher {

int launcherMain(_Util::NativeChar* commandLine) {
  CMainProcess_Win driver(commandLine);
  commandLineArgs(driver);
  if (driver.hasCheckUpdateAppGameArgument()) return checkUpdateAppGame(driver.prepare());
  const int started = driver.initialize();
  if (started != 0) return started;
  return driver.messageLoop();
}

}  // namespace Launcher
