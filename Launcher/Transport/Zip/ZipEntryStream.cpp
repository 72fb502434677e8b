#include "Launcher/Transport/Zip/ZipEntryStream.h"

#include <algorithm>

#include "Util/ByteOrder.h"

namespace Launcher {

namespace {

constexpr size_t kFixedHeaderBytes = 30;
constexpr uint32_t kLocalHeaderSignature = 0x04034b50;
constexpr size_t kInflatedPieceSize = 65536;

}  // namespace

ZipEntryStream::ZipEntryStream(const PackageEntry& entry, OutputFile& out) : entry_(entry), out_(out) {}

ZipEntryStream::~ZipEntryStream() = default;

bool ZipEntryStream::fail(std::string problem) {
  if (problem_.empty()) problem_ = std::move(problem);
  return false;
}

bool ZipEntryStream::readHeader() {
  if (_Util::readLittleEndian(header_, 0, 4) != kLocalHeaderSignature) return fail("no local header at the offset");
  if (_Util::readLittleEndian(header_, 8, 2) != entry_.method) return fail("another compression method");
  const uint64_t nameBytes = _Util::readLittleEndian(header_, 26, 2);
  headerBytes_ = kFixedHeaderBytes + nameBytes + _Util::readLittleEndian(header_, 28, 2);
  if (headerBytes_ + entry_.compressedSize != entry_.length) return fail("the header does not fit the length");
  if (entry_.method == 8) inflater_ = std::make_unique<RawInflater>(kInflatedPieceSize);
  return true;
}

bool ZipEntryStream::feed(const char* data, size_t size) {
  if (!problem_.empty()) return false;
  if (size > entry_.length - received_) return fail("more bytes than the entry has");
  while (size > 0 && (headerBytes_ == 0 || received_ < headerBytes_)) {
    const uint64_t wanted = headerBytes_ == 0 ? kFixedHeaderBytes : headerBytes_;
    const size_t take = static_cast<size_t>(std::min<uint64_t>(wanted - received_, size));
    header_.append(data, take);
    received_ += take;
    data += take;
    size -= take;
    if (headerBytes_ == 0 && received_ == kFixedHeaderBytes && !readHeader()) return false;
    if (received_ == headerBytes_ &&
        header_.compare(kFixedHeaderBytes, _Util::readLittleEndian(header_, 26, 2), entry_.path) != 0)
      return fail("the header names another file");
  }
  if (size == 0) return true;
  received_ += size;
  return takeData(data, size);
}

bool ZipEntryStream::takeData(const char* data, size_t size) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(data);
  if (!inflater_) return emit(bytes, size);
  switch (inflater_->feed(bytes, size, [this](const unsigned char* out, size_t n) { return emit(out, n); })) {
    case RawInflater::Result::kMore:
    case RawInflater::Result::kEnded:
      return true;
    case RawInflater::Result::kTrailing:
      return fail("bytes after the end of the compressed data");
    case RawInflater::Result::kDamaged:
      return fail("damaged compressed data");
    case RawInflater::Result::kStopped:
      break;
  }
  return false;
}

bool ZipEntryStream::emit(const unsigned char* data, size_t size) {
  if (size > entry_.size - written_) return fail("more data than the indexed size");
  if (!digest_.update(data, size)) return fail("no digest");
  if (size > 0 && !out_.write(reinterpret_cast<const char*>(data), size)) return fail("cannot write the file");
  written_ += size;
  return true;
}

bool ZipEntryStream::finish() {
  if (!problem_.empty()) return false;
  if (received_ != entry_.length) return fail("the entry ended early");
  if (inflater_ && !inflater_->ended()) return fail("the compressed data ended early");
  if (written_ != entry_.size) return fail("another size than the index says");
  if (digest_.hexDigest() != entry_.sha256) return fail("another SHA-256 than the index says");
  return true;
}

}  // namespace Launcher
