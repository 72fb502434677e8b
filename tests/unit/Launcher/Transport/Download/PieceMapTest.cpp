// The record of the whole pieces of a download in ranges: its size rules,
// what a damaged or foreign record counts as, and how the missing pieces are
// shared out among the connections.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Launcher/Transport/Download/PieceMap.h"

using namespace Launcher;

namespace {

constexpr uint64_t kMiB = uint64_t{1} << 20;

TEST(PieceMap, PiecesGrowWithTheFile) {
  const struct {
    uint64_t fileSize;
    uint64_t pieceSize;
    size_t pieces;
    uint64_t lastPiece;
  } cases[] = {
      {1, kMiB, 1, 1},
      {kMiB, kMiB, 1, kMiB},
      {kMiB + 1, kMiB, 2, 1},
      {uint64_t{1} << 30, kMiB, 1024, kMiB},
      {uint64_t{8} << 30, kMiB, 8192, kMiB},
      {(uint64_t{8} << 30) + 1, 2 * kMiB, 4097, 1},
      {uint64_t{100} << 30, 13 * kMiB, 7877, (uint64_t{100} << 30) - 7876 * 13 * kMiB},
  };
  for (const auto& c : cases) {
    const PieceMap map(c.fileSize);
    EXPECT_EQ(map.pieceSize(), c.pieceSize) << c.fileSize;
    EXPECT_EQ(map.pieces(), c.pieces) << c.fileSize;
    EXPECT_LE(map.pieces(), PieceMap::kMaxPieces);
    EXPECT_EQ(map.lengthOf(map.pieces() - 1), c.lastPiece) << c.fileSize;
    EXPECT_EQ(map.bytesOf({0, map.pieces()}), c.fileSize);
  }
}

TEST(PieceMap, RecordRoundTripAndRefusals) {
  const uint64_t size = 20 * kMiB + 5;
  PieceMap map(size);
  for (size_t piece : {0u, 3u, 8u, 9u, 20u}) map.markWhole(piece);
  const std::string record = map.serialize();
  ASSERT_EQ(record.size(), 24u + 3u);
  EXPECT_EQ(record.substr(0, 8), std::string("\xDB\xCF\x01\x00\x00\x00\x00\x00", 8));

  const auto back = PieceMap::parse(record, size);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->serialize(), record);
  EXPECT_EQ(back->wholeBytes(), 4 * kMiB + 5);
  EXPECT_TRUE(back->whole(20));
  EXPECT_FALSE(back->whole(19));

  std::string otherVersion = record;
  otherVersion[2] = 2;
  std::string otherPieceSize = record;
  otherPieceSize[19] = 1;
  const struct {
    const char* what;
    std::string bytes;
    uint64_t size;
  } refused[] = {
      {"empty", "", size},
      {"header only", record.substr(0, 24), size},
      {"cut bitmap", record.substr(0, record.size() - 1), size},
      {"bytes after it", record + "x", size},
      {"another file size", record, size + 1},
      {"another version", otherVersion, size},
      {"another piece size", otherPieceSize, size},
      {"not a record", std::string(27, 'x'), size},
  };
  for (const auto& r : refused) EXPECT_FALSE(PieceMap::parse(r.bytes, r.size).has_value()) << r.what;
}

TEST(PieceMap, PrefixOfAFileWrittenFromTheStart) {
  PieceMap map(5 * kMiB);
  map.markPrefix(3 * kMiB - 1);
  EXPECT_EQ(map.wholeBytes(), 2 * kMiB);
  map.markPrefix(5 * kMiB);
  EXPECT_TRUE(map.complete());
}

// The missing pieces go out as runs no longer than an even share, so every
// connection has about as much to fetch; whole pieces are never asked for.
TEST(PieceMap, PlanSharesTheMissingPieces) {
  const struct {
    const char* what;
    size_t pieces;
    std::vector<size_t> whole;
    int connections;
    std::vector<PieceRun> runs;
  } cases[] = {
      {"fresh, four connections", 16, {}, 4, {{0, 4}, {4, 4}, {8, 4}, {12, 4}}},
      {"fresh, uneven", 10, {}, 4, {{0, 3}, {3, 3}, {6, 3}, {9, 1}}},
      {"fewer pieces than connections", 2, {}, 4, {{0, 1}, {1, 1}}},
      {"one connection", 5, {}, 1, {{0, 5}}},
      {"after a kill: the tails of four runs", 16, {0, 1, 4, 5, 6, 8, 12, 13, 14}, 4,
       {{2, 2}, {7, 1}, {9, 2}, {11, 1}, {15, 1}}},
      {"holes", 8, {1, 3, 5, 7}, 2, {{0, 1}, {2, 1}, {4, 1}, {6, 1}}},
      {"complete", 3, {0, 1, 2}, 4, {}},
  };
  for (const auto& c : cases) {
    PieceMap map(c.pieces * kMiB);
    for (size_t piece : c.whole) map.markWhole(piece);
    EXPECT_EQ(map.plan(c.connections), c.runs) << c.what;
  }
}

// A connection that joins takes the back half of what another still has to
// fetch, from a piece's start, so that each keeps marking whole pieces.
TEST(PieceMap, SplitPointIsAPieceStartPastTheMiddle) {
  const PieceMap map(8 * kMiB - 1000);
  const uint64_t end = 8 * kMiB - 1000;
  const struct {
    const char* what;
    uint64_t from;
    uint64_t end;
    uint64_t split;
  } cases[] = {
      {"everything to go", 0, end, 4 * kMiB},
      {"a middle inside a piece rounds up", kMiB + 10, end, 5 * kMiB},
      {"two pieces left", 6 * kMiB, end, 7 * kMiB},
      {"the last piece alone is not split", 7 * kMiB, end, end},
      {"less than a piece to its end", 3 * kMiB + 1, 4 * kMiB, 4 * kMiB},
      {"nothing to go", 5 * kMiB, 5 * kMiB, 5 * kMiB},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(map.splitPoint(c.from, c.end), c.split);
  }
}

}  // namespace
