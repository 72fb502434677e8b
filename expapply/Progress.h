// Progress of one apply: units of work (bytes hashed and bytes produced)
// against the total known before the work starts, handed to the caller's
// callback as 0..EXAPATCH_PROGRESS_SCALE. The callback's answer can cancel.
// Not thread-safe; lives for one apply.
#pragma once

#include <cstdint>
#include <string>

#include "expapply/FileIO.h"
#include "expapply/expapply.h"

namespace expapply {

class Progress {
 public:
  Progress(ExaPatchCallback callback, void* userData) : callback_(callback), userData_(userData) {}

  void setTotal(uint64_t total) { total_ = total; }
  void setEntry(uint32_t entry) { entry_ = entry; }

  // Adds done work and reports when enough gathered since the last report;
  // EXAPATCH_USER_CANCEL when the callback asks to stop.
  Code advance(uint64_t amount);
  // Moves the done work forward to `done` (work an entry skipped) and reports.
  Code moveTo(uint64_t done);
  // Reports now.
  Code report();
  // Reports full scale once the patch is in place; a cancel is too late then.
  void finish();
  // Tells the callback that the entry at `stored` cannot be changed now
  // (EXAPATCH_CALLBACK_BLOCKED); returns EXAPATCH_FILE_MANIPULATION_FAILED.
  Code blocked(uint32_t reason, uint32_t systemError, const std::string& stored);

 private:
  uint32_t scaled() const;
  Code call(uint32_t value);

  ExaPatchCallback callback_;
  void* userData_;
  uint64_t total_ = 0;
  uint64_t done_ = 0;
  uint64_t reportedDone_ = 0;
  uint32_t reportedScaled_ = 0;
  uint32_t entry_ = 0;
};

}  // namespace expapply
