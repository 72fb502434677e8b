#include "Launcher/Update/ManifestTrust.h"

#include <algorithm>
#include <cstring>
#include <ctime>

#include "Launcher/Base/Checksum.h"
#include "Launcher/Base/Config.h"
#include "Launcher/Diagnostics/LogReporter.h"
#include "Launcher/Log/Log.h"
#include "Launcher/Transport/Http/FetchText.h"
#include "Launcher/Update/ReleaseSignature.h"
#include "Launcher/Update/ReleaseTimes.h"
#include "Launcher/Update/TrustedKeys.h"

namespace Launcher {

namespace {

RESULT_CODE refuse(UPDATE component, const char* url, const std::string& reason) {
  Log("refuse manifest %s of %s : %s", url, updateName(component), reason.c_str());
  Event event;
  beginEvent(event, "error", "loadRemote.signatureRefused");
  addString(event, "update_type", updateName(component));
  addString(event, "reason", reason.c_str());
  addString(event, "fullURL", url);
  LogReporter::enQueue(event, false);
  return FAIL_TO_LOAD_REMOTE_VERSION;
}

}  // namespace

// Without release keys in the executable there is nothing to check against, so signatures are not
// demanded.
bool manifestsMustBeSigned() { return !trustedReleaseKeys().empty(); }

RESULT_CODE verifyManifestSignature(UPDATE component, const char* body, const char* url, const std::string& path,
                                    uint64_t& signedAt) {
  std::string signature;
  const RESULT_CODE fetched = fetchText(signatureUrl(url), 30, [&](const char* text, const char*) {
    signature = text;
    return SUCCESS;
  });
  // The run ended meanwhile (another manifest was refused, the player
  // closed the window): the host refused nothing.
  if (fetched == USERCANCELED) {
    Log("signature fetch of manifest %s of %s cancelled", url, updateName(component));
    return USERCANCELED;
  }
  // The proxy stopped the request before any host could answer: the player
  // needs the proxy's login, not word of a release without a signature.
  if (fetched == PROXY_AUTH_REQUIRED) return PROXY_AUTH_REQUIRED;
  if (fetched != SUCCESS) return refuse(component, url, "no signature served");
  const Config& brand = Config::instance();
  // The signature is checked over the body's bytes as served, up to the terminating NUL, together
  // with the path and the brand's client id and environment.
  const ReleaseCheck check = checkRelease(std::string_view(body, std::strlen(body)), signature, path,
                                          {brand.clientId, brand.environment}, trustedReleaseKeys());
  if (!check.trusted) return refuse(component, url, check.reason);
  // Set only once the check has passed; on every other return the caller's value is unchanged.
  signedAt = check.signedAt;
  return SUCCESS;
}

RESULT_CODE acceptSignedManifest(UPDATE component, const CUpdateINFO& manifest, uint64_t signedAt,
                                 const std::string& path, const char* url) {
  if (!isSha256Text(manifest.full.checksum)) return refuse(component, url, "the full package has no checksum");
  for (const auto& [from, patch] : manifest.patches)
    if (!isSha256Text(patch.checksum)) return refuse(component, url, "the patch from " + from + " has no checksum");
  for (const auto& [version, index] : manifest.indexes)
    if (!isSha256Text(index.checksum))
      return refuse(component, url, "the file index of " + version + " has no checksum");
  // std::time returns -1 on failure, which max turns into 0 instead of a huge unsigned number.
  const uint64_t now = static_cast<uint64_t>(std::max<int64_t>(0, std::time(nullptr)));
  // Comparing first keeps the subtraction from wrapping when the signature is older than now, the
  // usual case.
  if (signedAt > now && signedAt - now > kSigningTimeToleranceSeconds)
    return refuse(component, url,
                  "signed at " + std::to_string(signedAt) + ", ahead of this computer's clock (" + std::to_string(now) +
                      "); is the clock right?");
  uint64_t newest = 0;
  // This comes last because it also records the time: a manifest refused above for a missing
  // checksum or a wrong clock must not raise the limit for later ones.
  if (!acceptReleaseTime(signedManifestPath(path), signedAt, now, newest))
    return refuse(component, url,
                  "signed at " + std::to_string(signedAt) + ", older than the accepted " + std::to_string(newest));
  return SUCCESS;
}

}  // namespace Launcher
