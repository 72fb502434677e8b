#include "expapply/Progress.h"

#include <algorithm>

namespace expapply {

namespace {

// Asked at least this often while a large file is worked on, so a cancel is
// answered quickly.
constexpr uint64_t kReportEvery = 4 << 20;

}  // namespace

uint32_t Progress::scaled() const {
  if (total_ == 0) return 0;
  const uint64_t done = std::min(done_, total_);
  // Two steps keep the product inside 64 bits for any total. Full scale is
  // kept for the end, when the patch is in place.
  const uint64_t value = done / total_ * EXAPATCH_PROGRESS_SCALE + (done % total_) * EXAPATCH_PROGRESS_SCALE / total_;
  return static_cast<uint32_t>(std::min<uint64_t>(value, EXAPATCH_PROGRESS_SCALE - 1));
}

Code Progress::call(uint32_t value) {
  reportedDone_ = done_;
  reportedScaled_ = value;
  if (callback_ == nullptr) return EXAPATCH_SUCCESS;
  ExaPatchProgressData data{entry_, value};
  return callback_(EXAPATCH_CALLBACK_PROGRESS, &data, userData_) == EXAPATCH_ANSWER_CANCEL ? EXAPATCH_USER_CANCEL
                                                                                          : EXAPATCH_SUCCESS;
}

Code Progress::advance(uint64_t amount) {
  done_ += amount;
  const uint32_t value = scaled();
  if (value == reportedScaled_ && done_ - reportedDone_ < kReportEvery) return EXAPATCH_SUCCESS;
  return call(value);
}

Code Progress::moveTo(uint64_t done) {
  done_ = std::max(done_, done);
  return report();
}

Code Progress::report() { return call(scaled()); }

void Progress::finish() { call(EXAPATCH_PROGRESS_SCALE); }

Code Progress::blocked(uint32_t reason, uint32_t systemError, const std::string& stored) {
  if (callback_ != nullptr) {
    ExaPatchBlockedData data{reason, systemError, stored.c_str()};
    callback_(EXAPATCH_CALLBACK_BLOCKED, &data, userData_);
  }
  return EXAPATCH_FILE_MANIPULATION_FAILED;
}

}  // namespace expapply
