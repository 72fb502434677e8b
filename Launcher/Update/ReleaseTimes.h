// The newest signing time the launcher has accepted for each signed manifest
// path (one component has a path per architecture and channel), kept
// in a small file in the configuration folder, so that an older signed
// release served again (by a mirror, a stale cache or an attacker) cannot
// take a player back to an older build.
//
// Thread-safety: the manifest loaders call it at once; one lock serialises
// each read, compare and write of the file.
#pragma once

#include <cstdint>
#include <string>

namespace Launcher {

// Whether a release signed for `signedPath` (as signedManifestPath spells
// it) at `signedAt` may be taken: not older than the newest accepted one,
// which `newest` receives. `now` is the player's clock: an accepted time
// further ahead of it than kSigningTimeToleranceSeconds is forgotten. A
// newer time is recorded; a record that cannot be written is logged and
// refuses nothing.
bool acceptReleaseTime(const std::string& signedPath, uint64_t signedAt, uint64_t now, uint64_t& newest);

}  // namespace Launcher
