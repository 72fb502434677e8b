// Single instance, elevation and relaunch: only one launcher runs per user
// session; a launcher that cannot write its folders relaunches itself
// elevated or from its per-user copy.
//
// Thread-safety: the instance lock and the relaunches belong to the window
// thread; checkWritable runs wherever needElevation is asked.
#pragma once

#include "Launcher/MainProcess.h"

namespace Launcher {

// Whether the process runs with administrator rights.
bool isAdministrator();

// The Program Files root; an installation below it is a system-wide one.
const NativeString& programFilesRoot();

// The platform's answer behind programFilesRoot; empty when it has none.
NativeString queryProgramFilesFolder();

// The first update step: the launcher runs as "launcher.exe" from a place it
// may use. SUCCESS, NEED_RERUN, NEED_RERUN_IN_APPDATA or a file error.
RESULT_CODE placeLauncher();

// The launcher's file now: exePath until placeLauncher moved or copied it to
// "launcher.exe". Safe from any thread.
NativeString launcherFilePath();

}  // namespace Launcher
