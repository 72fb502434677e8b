#include "Launcher/Transport/Http/TrustStore.h"

namespace Launcher {

// libcurl was built with the distribution's CA bundle as its default.
CURLcode useSystemTrustStore(CURL*) { return CURLE_OK; }

}  // namespace Launcher
