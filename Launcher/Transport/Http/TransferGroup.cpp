#include "Launcher/Transport/Http/TransferGroup.h"

#include <vector>

namespace Launcher {

TransferGroup::TransferGroup() : multi_(curl_multi_init()) {
  if (multi_ != nullptr) curl_multi_setopt(multi_, CURLMOPT_PIPELINING, static_cast<long>(CURLPIPE_NOTHING));
}

TransferGroup::~TransferGroup() {
  for (const auto& [handle, request] : running_) curl_multi_remove_handle(multi_, handle);
  if (multi_ != nullptr) curl_multi_cleanup(multi_);
}

CURLcode TransferGroup::add(CURLWrapper& request) {
  CURLcode code = request.begin();
  if (code == CURLE_OK && (multi_ == nullptr || curl_multi_add_handle(multi_, request.handle()) != CURLM_OK))
    code = CURLE_OUT_OF_MEMORY;
  if (code != CURLE_OK) {
    request.end(code);
    return code;
  }
  running_[request.handle()] = &request;
  return CURLE_OK;
}

void TransferGroup::run(std::chrono::milliseconds wait, const Ended& ended) {
  if (running_.empty()) return;
  int stillRunning = 0;
  if (curl_multi_perform(multi_, &stillRunning) == CURLM_OK &&
      static_cast<size_t>(stillRunning) == running_.size())
    curl_multi_poll(multi_, nullptr, 0, static_cast<int>(wait.count()), nullptr);
  // The messages first, the handles out of the multi, then the callbacks:
  // a callback may add transfers, which must not meet the messages read.
  std::vector<std::pair<CURLWrapper*, CURLcode>> done;
  int left = 0;
  while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
    if (message->msg != CURLMSG_DONE) continue;
    const auto found = running_.find(message->easy_handle);
    if (found == running_.end()) continue;
    done.emplace_back(found->second, message->data.result);
    curl_multi_remove_handle(multi_, message->easy_handle);
    running_.erase(found);
  }
  for (const auto& [request, code] : done) {
    request->end(code);
    ended(*request, code);
  }
}

}  // namespace Launcher
