#include "Launcher/Transport/Http/FetchText.h"

#include <memory>

#include "Launcher/Base/TransferHost.h"
#include "Launcher/Log/Log.h"
#include "Launcher/Transport/Http/RequestURL.h"
#include "Launcher/Transport/Http/SystemProxy.h"

namespace Launcher {

RESULT_CODE fetchText(const std::string& url, long seconds, const TextHandler& handler) {
  std::string body;
  auto request = std::make_unique<CRequestURL>(currentHost());
  curl_easy_setopt(request->handle(), CURLOPT_TIMEOUT, seconds);
  request->setUrl(url);
  request->setStringSink(body);
  const CURLcode code = request->perform();
  const long status = request->status();
  if (code == CURLE_OK && status >= 200 && status <= 299 && !body.empty()) {
    // The handler may run long (parsing, saving); the transfer is over and
    // has no business in the cancel pool meanwhile.
    request.reset();
    return handler ? handler(body.c_str(), url.c_str()) : SUCCESS;
  }
  // The run ends, or another request's failure ended this one: no answer of
  // the host's to report.
  if (request->cancelAsked()) {
    Log("fetch cancelled %s", url.c_str());
    return USERCANCELED;
  }
  if (request->proxyWantsLogin()) {
    logProxyLogin(url.c_str());
    return PROXY_AUTH_REQUIRED;
  }
  Log("fail to download config(%d, %d) %s ", static_cast<int>(code), static_cast<int>(status), url.c_str());
  return FAIL_TO_DOWNLOAD_CONFIG;
}

}  // namespace Launcher
