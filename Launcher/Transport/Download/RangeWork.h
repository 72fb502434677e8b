// The work of one host's turn at a package fetched in ranges: the runs of
// missing pieces no connection has started, and the ranges under way. A
// connection without work takes the next run, or, once none is left, the
// back half of the range with the most bytes to go, so that connections that
// join late and connections that finish early share what is left instead of
// waiting for the slowest range.
//
// A range is listed the moment it is handed out: a connection that takes
// work right after another sees that one's range, even before its request is
// made.
//
// Thread-safety: none; the download that owns the work uses it and the
// ranges it hands out from one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <list>
#include <vector>

#include "Launcher/Transport/Download/PieceMap.h"

namespace Launcher {

// Where one connection is within its range.
struct RangeCursor {
  uint64_t start = 0;     // the range's first byte
  uint64_t written = 0;   // bytes before this are with the system
  uint64_t end = 0;       // the byte after the range; a steal moves it forward
  size_t nextPiece = 0;   // the first piece not yet marked whole
  bool cut = false;       // another connection took the back of the range
};

class RangeWork {
 public:
  RangeWork(const PieceMap& map, const std::vector<PieceRun>& runs);
  RangeWork(const RangeWork&) = delete;
  RangeWork& operator=(const RangeWork&) = delete;

  // A range is split only with this many pieces or more to go: for fewer, a
  // new request costs about what it saves.
  static constexpr uint64_t kSplitFrom = 4;

  // The next run not yet started, else the back half (from a piece's start)
  // of the listed range with the most bytes to go; nullptr when neither is
  // left. The range stays valid and listed until `release`.
  RangeCursor* take();
  void release(RangeCursor* range);

  // Runs not yet started.
  size_t waiting() const { return runs_.size(); }
  const std::list<RangeCursor>& underWay() const { return underWay_; }

 private:
  RangeCursor* list(uint64_t first, uint64_t end);

  const PieceMap& map_;
  std::deque<PieceRun> runs_;
  std::list<RangeCursor> underWay_;  // a list: the ranges handed out do not move
};

}  // namespace Launcher
