#include "Launcher/Transport/Download/PieceMap.h"

#include <algorithm>

#include "Util/ByteOrder.h"

namespace Launcher {

namespace {

constexpr size_t kHeaderSize = 24;

uint64_t pieceSizeFor(uint64_t fileSize) {
  const uint64_t least = (fileSize + PieceMap::kMaxPieces - 1) / PieceMap::kMaxPieces;
  const uint64_t units = (std::max(least, PieceMap::kMinPieceBytes) + PieceMap::kMinPieceBytes - 1) /
                         PieceMap::kMinPieceBytes;
  return units * PieceMap::kMinPieceBytes;
}

}  // namespace

PieceMap::PieceMap(uint64_t fileSize) : PieceMap(fileSize, pieceSizeFor(fileSize)) {}

PieceMap::PieceMap(uint64_t fileSize, uint64_t pieceSize)
    : fileSize_(fileSize), pieceSize_(pieceSize), whole_((fileSize + pieceSize - 1) / pieceSize, false) {}

std::optional<PieceMap> PieceMap::parse(std::string_view bytes, uint64_t fileSize) {
  if (bytes.size() < kHeaderSize || _Util::readLittleEndian(bytes, 0, 2) != kMagic ||
      _Util::readLittleEndian(bytes, 2, 2) != kVersion || _Util::readLittleEndian(bytes, 8, 8) != fileSize ||
      _Util::readLittleEndian(bytes, 16, 8) != pieceSizeFor(fileSize))
    return std::nullopt;
  PieceMap map(fileSize);
  if (bytes.size() != kHeaderSize + (map.pieces() + 7) / 8) return std::nullopt;
  for (size_t piece = 0; piece < map.pieces(); ++piece)
    map.whole_[piece] = (static_cast<unsigned char>(bytes[kHeaderSize + piece / 8]) >> (piece % 8)) & 1;
  return map;
}

std::string PieceMap::serialize() const {
  std::string out;
  _Util::appendLittleEndian(out, kMagic, 2);
  _Util::appendLittleEndian(out, kVersion, 2);
  _Util::appendLittleEndian(out, 0, 4);
  _Util::appendLittleEndian(out, fileSize_, 8);
  _Util::appendLittleEndian(out, pieceSize_, 8);
  out.append((pieces() + 7) / 8, '\0');
  for (size_t piece = 0; piece < pieces(); ++piece)
    if (whole_[piece]) out[kHeaderSize + piece / 8] = static_cast<char>(out[kHeaderSize + piece / 8] | (1 << (piece % 8)));
  return out;
}

uint64_t PieceMap::lengthOf(size_t piece) const { return std::min(pieceSize_, fileSize_ - offsetOf(piece)); }

uint64_t PieceMap::bytesOf(const PieceRun& run) const {
  if (run.count == 0) return 0;
  return offsetOf(run.first + run.count - 1) + lengthOf(run.first + run.count - 1) - offsetOf(run.first);
}

uint64_t PieceMap::splitPoint(uint64_t from, uint64_t end) const {
  if (from >= end) return end;
  const uint64_t middle = from + (end - from) / 2;
  const uint64_t boundary = (middle + pieceSize_ - 1) / pieceSize_ * pieceSize_;
  return boundary > from && boundary < end ? boundary : end;
}

void PieceMap::markPrefix(uint64_t length) {
  for (size_t piece = 0; piece < pieces() && offsetOf(piece) + lengthOf(piece) <= length; ++piece)
    whole_[piece] = true;
}

uint64_t PieceMap::wholeBytes() const {
  uint64_t bytes = 0;
  for (size_t piece = 0; piece < pieces(); ++piece)
    if (whole_[piece]) bytes += lengthOf(piece);
  return bytes;
}

bool PieceMap::complete() const { return std::find(whole_.begin(), whole_.end(), false) == whole_.end(); }

std::vector<PieceRun> PieceMap::plan(int connections) const {
  const size_t missing = static_cast<size_t>(std::count(whole_.begin(), whole_.end(), false));
  const size_t share = std::max<size_t>(1, (missing + std::max(connections, 1) - 1) / std::max(connections, 1));
  std::vector<PieceRun> runs;
  for (size_t piece = 0; piece < pieces();) {
    if (whole_[piece]) {
      ++piece;
      continue;
    }
    PieceRun run{piece, 0};
    while (piece < pieces() && !whole_[piece] && run.count < share) {
      ++run.count;
      ++piece;
    }
    runs.push_back(run);
  }
  return runs;
}

}  // namespace Launcher
