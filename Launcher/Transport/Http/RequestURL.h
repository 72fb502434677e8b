// The launcher's own requests: a CURLWrapper that carries the process-wide
// user agent and lets its owner refuse an answer before any of its body is
// delivered (a size check, a content check). A request that waits for its
// host tells the current update host, whose splash then shows that it waits.
//
// Thread-safety: as CURLWrapper; the validator runs on the transfer's thread.
#pragma once

#include <functional>

#include "Launcher/Transport/Http/CURLWrapper.h"

namespace Launcher {

class CRequestURL : public CURLWrapper {
 public:
  // Looks at the answer's status and headers; false aborts the transfer.
  using Validator = std::function<bool(CRequestURL& request)>;

  explicit CRequestURL(Pool* pool);
  ~CRequestURL() override;

  void beforePerform() override;
  bool acceptFirstChunk() override;

  // An empty validator accepts every answer.
  void setValidator(Validator validator) { validator_ = std::move(validator); }

 protected:
  void onWaiting(bool waiting) override;

 private:
  Validator validator_;
};

}  // namespace Launcher
