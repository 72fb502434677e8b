// Several transfers run at once on the calling thread through one libcurl
// multi handle, as a download manager runs the ranges of one file: a single
// loop reads every connection as its bytes come, where one thread per
// connection would wake and be scheduled once per connection. Each transfer
// has its own connection (no HTTP/2 streams sharing one: a host that caps
// each connection must see several); the connection of a transfer that ends
// cleanly is kept for the group's next transfer to the same host.
//
// Thread-safety: one thread adds, runs and destroys the group. A transfer's
// cancel() may come from any thread, as for CURLWrapper; it ends that
// transfer at its next callback.
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <functional>
#include <map>

#include "Launcher/Transport/Http/CURLWrapper.h"

namespace Launcher {

class TransferGroup {
 public:
  // Told of each transfer that ended, after its CURLWrapper::end.
  using Ended = std::function<void(CURLWrapper& request, CURLcode code)>;

  TransferGroup();
  ~TransferGroup();
  TransferGroup(const TransferGroup&) = delete;
  TransferGroup& operator=(const TransferGroup&) = delete;

  // Starts `request`, which must outlive its end in run(). A code other than
  // CURLE_OK: it did not start (and was ended with that code).
  CURLcode add(CURLWrapper& request);

  // Moves every transfer on, waiting at most `wait` for bytes to come, and
  // tells `ended` of those that ended; `ended` may add new ones.
  void run(std::chrono::milliseconds wait, const Ended& ended);

  bool empty() const { return running_.empty(); }

 private:
  CURLM* multi_;
  std::map<CURL*, CURLWrapper*> running_;
};

}  // namespace Launcher
