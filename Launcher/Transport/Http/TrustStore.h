// Where a transfer finds the certificate authorities it trusts when no CA
// file was chosen from outside. Stateless; safe from any thread.
#pragma once

#include <curl/curl.h>

namespace Launcher {

// Points `handle` at the platform's own trust store.
CURLcode useSystemTrustStore(CURL* handle);

}  // namespace Launcher
