#include "Launcher/Diagnostics/RumSender.h"

#include <rapidjson/document.h>

#include "Launcher/Log/Log.h"
#include "Launcher/Transport/Http/CURLWrapper.h"
#include "Launcher/Transport/ServerList/Scramble.h"
#include "Util/Format.h"
#include "Util/JsonText.h"

namespace Launcher {

namespace {

constexpr size_t kMarkerSize = 2;

bool isSuccessStatus(long status) { return status >= 200 && status <= 299; }

}  // namespace

RumSender::RumSender(RumEndpointSource source, _Util::CCancelObj::Pool* posts)
    : source_(std::move(source)), posts_(posts), batchBody_(scramble("")) {}

void RumSender::refreshEndpoint() {
  std::string url;
  std::string key;
  if (!source_ || !source_(url, key, seenRevision_)) return;
  // Cleared first, so a new revision with an empty url stops posting instead of leaving the
  // previous endpoint in use.
  endpointURL_.clear();
  if (url.empty()) return;
  apiKeyHeader_ = _Util::formatString("x-api-key: %s", key.c_str());
  endpointURL_ = url;
}

void RumSender::append(std::string_view eventText) {
  if (eventText.empty()) return;
  // The comma is scrambled like the events, so the unscrambled events read as {"a":1},{"b":2},
  // with no brackets added here.
  if (batchBody_.size() > kMarkerSize) batchBody_ += static_cast<char>(',' ^ kScrambleConstant);
  for (char c : eventText) batchBody_ += static_cast<char>(static_cast<unsigned char>(c) ^ kScrambleConstant);
}

bool RumSender::postBatch(std::chrono::milliseconds timeout) {
  if (batchBody_.size() <= kMarkerSize) return true;
  if (endpointURL_.empty()) return false;

  std::string response;
  // Outside the driver's cancel pool: cancelling the update must not cut the
  // last events of the run off.
  CURLWrapper request(posts_);
  request.addHeader("Content-Type: application/octet-stream");
  if (!apiKeyHeader_.empty()) request.addHeader(apiKeyHeader_);
  CURL* handle = request.handle();
  curl_easy_setopt(handle, CURLOPT_POST, 1L);
  curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  request.setUrl(endpointURL_);
  // The length is set explicitly because a scrambled byte can be zero, which would otherwise end
  // the body early. libcurl keeps the pointer without copying, so batchBody_ must not change until
  // perform returns.
  curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(batchBody_.size()));
  curl_easy_setopt(handle, CURLOPT_POSTFIELDS, batchBody_.data());
  request.setStringSink(response);

  const CURLcode code = request.perform();
  if (code != CURLE_OK) {
    // An error status with a body ends here too: the request refuses the body.
    Log("- failed to perform rum : curl result code %d", static_cast<int>(code));
    return false;
  }
  const long status = request.status();
  if (!isSuccessStatus(status)) {
    Log("- failed to perform rum : status code  %d", static_cast<int>(status));
    return false;
  }
  // A 2xx status alone does not count as accepted: the batch is kept unless the answer is a JSON
  // object with a statusCode member.
  rapidjson::Document answer;
  if (!_Util::parseJson(response.c_str(), answer)) {
    Log("fail to parse json");
    return false;
  }
  if (!answer.IsObject() || !answer.HasMember("statusCode")) {
    Log("empty %s : %s", "statusCode", response.c_str());
    return false;
  }
  Log("- success to perform rum : %s", endpointURL_.c_str());
  batchBody_.resize(kMarkerSize);
  return true;
}

}  // namespace Launcher
