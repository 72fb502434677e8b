#include <windows.h>

#include "Launcher/Driver/EntryPoint.h"

// The system hands over the raw command line without the program name.
int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR commandLine, int) {
  return Launcher::launcherMain(commandLine != nullptr && *commandLine != L'\0' ? commandLine : nullptr);
}
