// What a manifest must carry when this executable trusts release keys: a
// signature by a trusted key served beside it, made for this brand's client
// id and environment and for the manifest's path, a SHA-256 checksum for every
// package (the signature reaches the packages through them), and a signing
// time not older than the newest one accepted for its signed path. A refused
// manifest counts as one the host did not serve: the refusal is logged with
// its reason, sent as an error event, and the next host is asked.
//
// Thread-safety: any thread; the loaders of several components run it at once.
#pragma once

#include <cstdint>
#include <string>

#include "Launcher/Base/ResultCode.h"
#include "Launcher/Update/UpdateInfo.h"

namespace Launcher {

bool manifestsMustBeSigned();

// Fetches the signature of the manifest `body` fetched from `url` from the
// same host and checks it against the manifest's `path`. SUCCESS with the
// signing time, FAIL_TO_LOAD_REMOTE_VERSION (with its refusal event), or,
// logged only, USERCANCELED when the signature's fetch was cancelled and
// PROXY_AUTH_REQUIRED when a proxy wanted a login for it.
RESULT_CODE verifyManifestSignature(UPDATE component, const char* body, const char* url, const std::string& path,
                                    uint64_t& signedAt);

// Checks the parsed manifest's checksums and signing time (not older than
// the newest accepted for its signed `path`, not far ahead of the clock),
// and records the time. SUCCESS or FAIL_TO_LOAD_REMOTE_VERSION.
RESULT_CODE acceptSignedManifest(UPDATE component, const CUpdateINFO& manifest, uint64_t signedAt,
                                 const std::string& path, const char* url);

}  // namespace Launcher
