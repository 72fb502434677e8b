#include "Launcher/Transport/Download/RangeWork.h"

namespace Launcher {

RangeWork::RangeWork(const PieceMap& map, const std::vector<PieceRun>& runs)
    : map_(map), runs_(runs.begin(), runs.end()) {}

RangeCursor* RangeWork::take() {
  if (!runs_.empty()) {
    const PieceRun run = runs_.front();
    runs_.pop_front();
    return list(map_.offsetOf(run.first), map_.endOf(run));
  }
  RangeCursor* largest = nullptr;
  for (RangeCursor& range : underWay_)
    if (largest == nullptr || range.end - range.written > largest->end - largest->written) largest = &range;
  if (largest == nullptr || largest->end - largest->written < kSplitFrom * map_.pieceSize()) return nullptr;
  const uint64_t split = map_.splitPoint(largest->written, largest->end);
  if (split == largest->end) return nullptr;
  RangeCursor* back = list(split, largest->end);
  largest->end = split;
  largest->cut = true;
  return back;
}

void RangeWork::release(RangeCursor* range) {
  for (auto it = underWay_.begin(); it != underWay_.end(); ++it) {
    if (&*it == range) {
      underWay_.erase(it);
      return;
    }
  }
}

RangeCursor* RangeWork::list(uint64_t first, uint64_t end) {
  underWay_.push_back(RangeCursor{first, first, end, map_.pieceAt(first)});
  return &underWay_.back();
}

}  // namespace Launcher
