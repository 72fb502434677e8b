#include "Launcher/Transport/RequestURL.h"

#include <string>

#include "Launcher/Transport/UserAgent.h"

namespace Launcher {

CRequestURL::CRequestURL(Pool* pool) : CURLWrapper(pool, DeferEnroll{}) { enroll(); }

CRequestURL::~CRequestURL() { unregister(); }

void CRequestURL::beforePerform() {
  // Requests made before the driver built the text go without the header.
  const std::string agent = userAgent();
  if (!agent.empty()) curl_easy_setopt(handle(), CURLOPT_USERAGENT, agent.c_str());
}

bool CRequestURL::acceptFirstChunk() { return validator_ ? validator_(*this) : true; }

}  // namespace Launcher
