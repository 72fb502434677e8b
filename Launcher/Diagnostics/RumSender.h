// The telemetry worker's own state: the endpoint in use, its key header and
// the scrambled batch the endpoint has not accepted yet. A failed post keeps
// the batch, and later events are appended behind it; nothing goes to disk.
//
// Thread-safety: none. One object belongs to the reporter's worker thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "Launcher/Diagnostics/RumEndpoint.h"
#include "Util/CancelObj.h"

namespace Launcher {

class RumSender {
 public:
  // Posts register with `posts` (may be null), whose cancelAll cuts the
  // running one off.
  RumSender(RumEndpointSource source, _Util::CCancelObj::Pool* posts);

  // Takes over the url and key of a newer revision. An empty url leaves no
  // endpoint until a later revision brings one.
  void refreshEndpoint();
  bool hasEndpoint() const { return !endpointURL_.empty(); }

  // Appends one event's JSON text to the batch, after a separator when the
  // batch already holds an event.
  void append(std::string_view eventText);

  // Posts the batch, giving up after `timeout`; true when the endpoint
  // accepted it (the batch is then empty) or there was nothing to send.
  bool postBatch(std::chrono::milliseconds timeout);

 private:
  RumEndpointSource source_;
  _Util::CCancelObj::Pool* posts_;
  std::string endpointURL_;
  // The whole "x-api-key: ..." line; never logged.
  std::string apiKeyHeader_;
  uint32_t seenRevision_ = 0;
  // The scramble marker, then the scrambled events.
  std::string batchBody_;
};

}  // namespace Launcher
