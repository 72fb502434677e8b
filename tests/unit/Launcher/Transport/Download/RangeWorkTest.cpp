// How the connections of one ranged download share the work: runs first,
// then the back half of the range with the most bytes to go, with each range
// listed as soon as it is handed out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Launcher/Transport/Download/PieceMap.h"
#include "Launcher/Transport/Download/RangeWork.h"

using namespace Launcher;

namespace {

constexpr uint64_t kMiB = uint64_t{1} << 20;

struct Span {
  uint64_t first;
  uint64_t end;
  bool operator==(const Span&) const = default;
};

void PrintTo(const Span& span, std::ostream* out) { *out << "[" << span.first / kMiB << ", " << span.end / kMiB << ") MiB"; }

Span spanOf(const RangeCursor* range) { return Span{range->start, range->end}; }

void fetched(RangeCursor* range, uint64_t upTo) { range->written = upTo; }

// Three connections join one that has fetched 6 of 64 MiB, one right after
// the other: each takes the back half of the largest range, counting the
// ranges handed out before it even if their requests are not made yet, so
// that the four end up with even shares.
TEST(RangeWork, JoiningConnectionsSplitTheLargestRange) {
  const PieceMap map(64 * kMiB);
  RangeWork work(map, map.plan(1));
  RangeCursor* first = work.take();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(spanOf(first), (Span{0, 64 * kMiB}));
  fetched(first, 6 * kMiB);

  const RangeCursor* second = work.take();
  const RangeCursor* third = work.take();
  const RangeCursor* fourth = work.take();
  ASSERT_TRUE(second && third && fourth);
  EXPECT_EQ(spanOf(second), (Span{35 * kMiB, 50 * kMiB}));
  EXPECT_EQ(spanOf(third), (Span{21 * kMiB, 35 * kMiB}));
  EXPECT_EQ(spanOf(fourth), (Span{50 * kMiB, 64 * kMiB}));
  EXPECT_EQ(first->end, 21 * kMiB);
  EXPECT_TRUE(first->cut);
  EXPECT_TRUE(second->cut);
  EXPECT_EQ(work.underWay().size(), 4u);
}

// A connection that finishes early takes over from the slowest; released
// ranges are no longer split, and a range is split only with four pieces or
// more to go.
TEST(RangeWork, AFinishedConnectionTakesTheBackOfTheSlowest) {
  const PieceMap map(16 * kMiB - 1000);
  RangeWork work(map, map.plan(2));
  EXPECT_EQ(work.waiting(), 2u);
  RangeCursor* fast = work.take();
  RangeCursor* slow = work.take();
  ASSERT_TRUE(fast && slow);
  EXPECT_EQ(work.waiting(), 0u);
  EXPECT_EQ(spanOf(fast), (Span{0, 8 * kMiB}));
  EXPECT_EQ(spanOf(slow), (Span{8 * kMiB, 16 * kMiB - 1000}));

  fetched(fast, 8 * kMiB);
  work.release(fast);
  fetched(slow, 9 * kMiB + 10);
  RangeCursor* helper = work.take();
  ASSERT_NE(helper, nullptr);
  EXPECT_EQ(spanOf(helper), (Span{13 * kMiB, 16 * kMiB - 1000}));
  EXPECT_EQ(slow->end, 13 * kMiB);
  EXPECT_EQ(work.underWay().size(), 2u);

  // Both have less than four pieces to go now.
  fetched(slow, 10 * kMiB);
  EXPECT_EQ(work.take(), nullptr);
  work.release(slow);
  work.release(helper);
  EXPECT_TRUE(work.underWay().empty());
  EXPECT_EQ(work.take(), nullptr);
}

}  // namespace
