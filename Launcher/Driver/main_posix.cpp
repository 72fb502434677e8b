#include <errno.h>

#include "Launcher/Driver/EntryPoint.h"

// The raw command line is argv[1..] joined by single spaces, as the system
// would hand it to a Windows entry point.
int main(int argc, char** argv) {
  std::string commandLine;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) commandLine += ' ';
    commandLine += argv[i];
  }
  errno = 0;
  return Launcher::launcherMain(argc > 1 ? commandLine.data() : nullptr);
}
