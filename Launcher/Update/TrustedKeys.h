// The release keys this executable trusts: Base64 Ed25519 public keys,
// compiled in from the build setting LAUNCHER_TRUSTED_KEYS, at most two so
// that a key can be rotated. Without any, manifests are taken unsigned.
//
// Thread-safety: constant data.
#pragma once

#include <span>

namespace Launcher {

// Defined by a source the build generates for each executable.
std::span<const char* const> trustedReleaseKeys();

}  // namespace Launcher
