// The newest signing time the launcher has accepted for each component, kept
// in a small file in the configuration folder, so that an older signed
// release served again (by a mirror, a stale cache or an attacker) cannot
// take a player back to an older build.
//
// Thread-safety: the manifest loaders call it at once; one lock serialises
// each read, compare and write of the file.
#pragma once

#include <cstdint>

#include "Launcher/Base/ResultCode.h"

namespace Launcher {

// Whether a release of `component` signed at `signedAt` may be taken: not
// older than the newest accepted one, which `newest` receives. A newer time
// is recorded; a record that cannot be written is logged and refuses
// nothing.
bool acceptReleaseTime(UPDATE component, uint64_t signedAt, uint64_t& newest);

}  // namespace Launcher
