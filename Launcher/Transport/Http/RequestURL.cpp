#include "Launcher/Transport/Http/RequestURL.h"

#include <string>

#include "Launcher/Base/TransferHost.h"
#include "Launcher/Transport/Http/UserAgent.h"

namespace Launcher {

CRequestURL::CRequestURL(Pool* pool) : CURLWrapper(pool, DeferEnroll{}) { enroll(); }

CRequestURL::~CRequestURL() { unregister(); }

void CRequestURL::beforePerform() {
  // Requests made before the driver built the text go without the header.
  const std::string agent = userAgent();
  if (!agent.empty()) curl_easy_setopt(handle(), CURLOPT_USERAGENT, agent.c_str());
}

bool CRequestURL::acceptFirstChunk() { return validator_ ? validator_(*this) : true; }

void CRequestURL::onWaiting(bool waiting) {
  if (CTransferHost* host = currentHost()) host->reportTransferWaiting(waiting);
}

}  // namespace Launcher
