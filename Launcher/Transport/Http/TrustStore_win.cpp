#include "Launcher/Transport/Http/TrustStore.h"

namespace Launcher {

// libcurl is built with OpenSSL and without a CA bundle: Windows' own
// certificate store is what the player's machine trusts.
CURLcode useSystemTrustStore(CURL* handle) {
  return curl_easy_setopt(handle, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
}

}  // namespace Launcher
