// Which pieces of a partial download are whole. A package fetched over
// several connections is written in place into one file of its final size,
// so the file's length no longer says how far it got; this map, kept in a
// small record beside the file, does. After a crash or a kill the next run
// fetches only the pieces the record does not mark whole.
//
// The record, little-endian: magic 0xCFDB (2 bytes), version 1 (2), reserved
// 0 (4), the file's size (8), the piece size (8), then one bit per piece (bit
// i % 8 of byte i / 8), set once every byte of piece i is on the disk.
//
// Thread-safety: none; the download that owns a map guards it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Launcher {

// Pieces [first, first + count) of a map, fetched in one range request.
struct PieceRun {
  size_t first = 0;
  size_t count = 0;
  bool operator==(const PieceRun&) const = default;
};

class PieceMap {
 public:
  static constexpr uint16_t kMagic = 0xCFDB;
  static constexpr uint16_t kVersion = 1;
  static constexpr uint64_t kMinPieceBytes = uint64_t{1} << 20;
  // Pieces grow with the file so that the record stays small.
  static constexpr size_t kMaxPieces = 8192;

  // Every piece missing; the piece size follows from the file's size.
  explicit PieceMap(uint64_t fileSize);
  // A record as serialize() writes it for a file of `fileSize` bytes; nothing
  // when it is damaged or describes another file or another piece size.
  static std::optional<PieceMap> parse(std::string_view bytes, uint64_t fileSize);
  std::string serialize() const;

  uint64_t fileSize() const { return fileSize_; }
  uint64_t pieceSize() const { return pieceSize_; }
  size_t pieces() const { return whole_.size(); }
  uint64_t offsetOf(size_t piece) const { return piece * pieceSize_; }
  uint64_t lengthOf(size_t piece) const;
  // The byte after the run's last byte.
  uint64_t endOf(const PieceRun& run) const { return offsetOf(run.first) + bytesOf(run); }
  uint64_t bytesOf(const PieceRun& run) const;
  size_t pieceAt(uint64_t offset) const { return static_cast<size_t>(offset / pieceSize_); }
  // Where a second connection may take over the back of the bytes [from,
  // end) that one connection still has to fetch: the first piece boundary
  // at or past their middle. `end` when no boundary lies between them.
  uint64_t splitPoint(uint64_t from, uint64_t end) const;

  bool whole(size_t piece) const { return whole_[piece]; }
  void markWhole(size_t piece) { whole_[piece] = true; }
  // Marks the pieces that lie wholly within the file's first `length` bytes.
  void markPrefix(uint64_t length);
  uint64_t wholeBytes() const;
  bool complete() const;

  // The missing pieces as runs for `connections` connections taking them in
  // turn: each run of missing pieces, cut so that none is longer than an
  // even share of what is missing.
  std::vector<PieceRun> plan(int connections) const;

 private:
  PieceMap(uint64_t fileSize, uint64_t pieceSize);

  uint64_t fileSize_;
  uint64_t pieceSize_;
  std::vector<bool> whole_;
};

}  // namespace Launcher
