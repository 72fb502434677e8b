// Remembers the launcher release this installation last updated itself to,
// so that a release whose executable carries another version than its
// manifest is installed once, not again by every relaunched launcher (which
// would see the same difference and loop).
//
// The record lives in the storage folder beside the launcher: the launcher
// updates itself only where it may write, and an elevated relaunch shares
// that folder.
//
// Thread-safety: used by the update thread only.
#pragma once

#include <string>

#include "Launcher/Update/UpdateInfo.h"

namespace Launcher {

// Whether an earlier self-update installed the release `manifest` offers and
// the running launcher, carrying `runningVersion`, is what it installed.
// The first launcher after that update records its version, so a launcher
// exchanged by other means later is updated again.
bool isInstalledLauncherRelease(const CUpdateINFO& manifest, const std::string& runningVersion);

// Records that the release `manifest` offers has just been installed.
void rememberLauncherRelease(const CUpdateINFO& manifest);

}  // namespace Launcher
