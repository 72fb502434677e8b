#include "expapply/create/DeltaEncode.h"

#include <divsufsort.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "expapply/Format.h"

namespace expapply {

namespace {

// A new match must beat the current alignment by this many bytes to be taken.
constexpr int64_t kMinGain = 8;

struct Match {
  int64_t pos = 0;
  int64_t length = 0;
};

class Encoder {
 public:
  Encoder(const uint8_t* base, int64_t baseSize, const uint8_t* target, int64_t targetSize)
      : base_(base), baseSize_(baseSize), target_(target), targetSize_(targetSize), suffixes_(baseSize) {
    if (baseSize_ > 0 && divsufsort(base_, suffixes_.data(), static_cast<saidx_t>(baseSize_)) != 0)
      throw std::bad_alloc();
  }

  DeltaStreams run();

 private:
  int64_t commonPrefix(int64_t basePos, int64_t targetPos) const {
    const int64_t limit = std::min(baseSize_ - basePos, targetSize_ - targetPos);
    int64_t n = 0;
    while (n < limit && base_[basePos + n] == target_[targetPos + n]) ++n;
    return n;
  }

  // The longest match of the target's suffix at `at` among the base's
  // suffixes: bisect the suffix array down to two neighbours, take the better.
  Match longestMatch(int64_t at) const {
    if (baseSize_ == 0) return {};
    int64_t low = 0, high = baseSize_ - 1;
    while (high - low > 1) {
      const int64_t mid = low + (high - low) / 2;
      const int64_t pos = suffixes_[mid];
      const size_t n = static_cast<size_t>(std::min(baseSize_ - pos, targetSize_ - at));
      const int order = std::memcmp(base_ + pos, target_ + at, n);
      if (order < 0 || (order == 0 && n == static_cast<size_t>(baseSize_ - pos))) {
        low = mid;
      } else {
        high = mid;
      }
    }
    const Match a{suffixes_[low], commonPrefix(suffixes_[low], at)};
    const Match b{suffixes_[high], commonPrefix(suffixes_[high], at)};
    return a.length >= b.length ? a : b;
  }

  bool alignedEqual(int64_t targetPos, int64_t offset) const {
    const int64_t basePos = targetPos + offset;
    return basePos >= 0 && basePos < baseSize_ && base_[basePos] == target_[targetPos];
  }

  void emit(int64_t basePos, int64_t add, int64_t copyFrom, int64_t copy);

  const uint8_t* base_;
  const int64_t baseSize_;
  const uint8_t* target_;
  const int64_t targetSize_;
  std::vector<saidx_t> suffixes_;
  DeltaStreams out_;
  int64_t decoderPos_ = 0;
};

// Writes one control. The decoder's base position only moves with written
// controls, so a control that moves nothing is simply left out.
void Encoder::emit(int64_t basePos, int64_t add, int64_t copyFrom, int64_t copy) {
  if (add == 0 && copy == 0) return;
  putVarint(out_.control, zigzag(basePos - decoderPos_));
  putVarint(out_.control, static_cast<uint64_t>(add));
  putVarint(out_.control, static_cast<uint64_t>(copy));
  decoderPos_ = basePos + add;
  const int64_t targetPos = copyFrom - add;
  for (int64_t i = 0; i < add; ++i)
    out_.diff.push_back(static_cast<char>(target_[targetPos + i] - base_[basePos + i]));
  out_.extra.append(reinterpret_cast<const char*>(target_ + copyFrom), static_cast<size_t>(copy));
}

// Walks the target once. At each point it looks for the longest exact match
// in the base; a match is taken when it is clearly better than carrying on
// with the alignment of the previous one. Between two taken matches, the
// previous alignment is stretched forward and the new one backward as far as
// more than half of the bytes agree; those stretches become difference bytes
// (mostly zeros where code moved), the gap between them extra bytes.
DeltaStreams Encoder::run() {
  int64_t scan = 0, length = 0, pos = 0;
  int64_t lastScan = 0, lastPos = 0, lastOffset = 0;
  while (scan < targetSize_) {
    int64_t oldScore = 0;
    scan += length;
    for (int64_t scored = scan; scan < targetSize_; ++scan) {
      const Match match = longestMatch(scan);
      pos = match.pos;
      length = match.length;
      for (; scored < scan + length; ++scored)
        if (alignedEqual(scored, lastOffset)) ++oldScore;
      if ((length == oldScore && length != 0) || length > oldScore + kMinGain) break;
      if (alignedEqual(scan, lastOffset)) --oldScore;
    }
    if (length == oldScore && scan != targetSize_) continue;

    int64_t forward = 0;
    for (int64_t i = 0, same = 0, best = 0; lastScan + i < scan && lastPos + i < baseSize_;) {
      if (base_[lastPos + i] == target_[lastScan + i]) ++same;
      ++i;
      if (same * 2 - i > best * 2 - forward) {
        best = same;
        forward = i;
      }
    }
    int64_t backward = 0;
    if (scan < targetSize_) {
      for (int64_t i = 1, same = 0, best = 0; scan >= lastScan + i && pos >= i; ++i) {
        if (base_[pos - i] == target_[scan - i]) ++same;
        if (same * 2 - i > best * 2 - backward) {
          best = same;
          backward = i;
        }
      }
    }
    // Where the two stretches overlap, split at the point that suits both best.
    if (lastScan + forward > scan - backward) {
      const int64_t overlap = (lastScan + forward) - (scan - backward);
      int64_t score = 0, best = 0, split = 0;
      for (int64_t i = 0; i < overlap; ++i) {
        if (target_[lastScan + forward - overlap + i] == base_[lastPos + forward - overlap + i]) ++score;
        if (target_[scan - backward + i] == base_[pos - backward + i]) --score;
        if (score > best) {
          best = score;
          split = i + 1;
        }
      }
      forward += split - overlap;
      backward -= split;
    }

    const int64_t copyFrom = lastScan + forward;
    emit(lastPos, forward, copyFrom, (scan - backward) - copyFrom);
    lastScan = scan - backward;
    lastPos = pos - backward;
    lastOffset = pos - scan;
  }
  return std::move(out_);
}

}  // namespace

DeltaStreams computeDelta(const uint8_t* base, size_t baseSize, const uint8_t* target, size_t targetSize) {
  return Encoder(base, static_cast<int64_t>(baseSize), target, static_cast<int64_t>(targetSize)).run();
}

}  // namespace expapply
