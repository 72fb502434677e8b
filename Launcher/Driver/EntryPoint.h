// The launcher's entry sequence: build the driver, pick the check command or
// the windowed run, return the process exit code.
#pragma once

#include "Util/NativeString.h"

namespace Launcher {

// `commandLine` is the raw command line without the program name; it is
// modified in place and must outlive the call. Null means none.
int launcherMain(_Util::NativeChar* commandLine);

}  // namespace Launcher
