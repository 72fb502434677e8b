// Where the launcher runs from: the first update step makes it run as
// "launcher.exe" in its folder, or moves an old system-wide installation to
// the per-user folder and asks for a relaunch from there.
//
// Thread-safety: placeLauncher runs on the update worker; launcherFilePath is
// safe from any thread.
#pragma once

#include "Launcher/Base/ResultCode.h"
#include "Util/NativeString.h"

namespace Launcher {

using _Util::NativeString;

// The Program Files root; an installation below it is a system-wide one.
const NativeString& programFilesRoot();

// The platform's answer behind programFilesRoot; empty when it has none.
NativeString queryProgramFilesFolder();

// The first update step: the launcher runs as "launcher.exe" from a place it
// may use; `elevate` says that its folder needs an elevated process. SUCCESS,
// NEED_RERUN, NEED_RERUN_IN_APPDATA or a file error.
RESULT_CODE placeLauncher(bool elevate);

// The launcher's file now: exePath until placeLauncher moved or copied it to
// "launcher.exe". Safe from any thread.
NativeString launcherFilePath();

}  // namespace Launcher
