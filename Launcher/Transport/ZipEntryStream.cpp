#include "Launcher/Transport/ZipEntryStream.h"

#include <algorithm>

#include "Util/ByteOrder.h"

namespace Launcher {

namespace {

constexpr size_t kFixedHeaderBytes = 30;
constexpr uint32_t kLocalHeaderSignature = 0x04034b50;

}  // namespace

ZipEntryStream::ZipEntryStream(const PackageEntry& entry, OutputFile& out) : entry_(entry), out_(out) {}

ZipEntryStream::~ZipEntryStream() {
  if (inflating_) inflateEnd(&inflater_);
}

// Returns false so that callers can return it directly; a later problem never replaces the first.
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
  if (entry_.method == 8) {
    if (inflateInit2(&inflater_, -MAX_WBITS) != Z_OK) return fail("no inflater");
    inflating_ = true;
  }
  return true;
}

bool ZipEntryStream::feed(const char* data, size_t size) {
  if (!problem_.empty()) return false;
  // received_ never passes the length, so the subtraction cannot wrap.
  if (size > entry_.length - received_) return fail("more bytes than the entry has");
  // headerBytes_ stays 0 until the fixed part is read. With a 39-byte header, a first piece of 50
  // bytes gives up 30, then 9, and leaves 11 as data.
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
  if (!inflating_) return emit(reinterpret_cast<const unsigned char*>(data), size);
  if (streamEnded_) return fail("bytes after the end of the compressed data");
  unsigned char buffer[65536];
  inflater_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
  inflater_.avail_in = static_cast<uInt>(size);
  while (inflater_.avail_in > 0 && !streamEnded_) {
    inflater_.next_out = buffer;
    inflater_.avail_out = sizeof(buffer);
    const int code = inflate(&inflater_, Z_NO_FLUSH);
    if (code != Z_OK && code != Z_STREAM_END && code != Z_BUF_ERROR) return fail("damaged compressed data");
    streamEnded_ = code == Z_STREAM_END;
    if (!emit(buffer, sizeof(buffer) - inflater_.avail_out)) return false;
    if (code == Z_BUF_ERROR && inflater_.avail_out == sizeof(buffer)) break;
  }
  if (streamEnded_ && inflater_.avail_in > 0) return fail("bytes after the end of the compressed data");
  return true;
}

bool ZipEntryStream::emit(const unsigned char* data, size_t size) {
  // Checked before writing, so the file never grows past the indexed size.
  if (size > entry_.size - written_) return fail("more data than the indexed size");
  if (!digest_.update(data, size)) return fail("no digest");
  if (size > 0 && !out_.write(reinterpret_cast<const char*>(data), size)) return fail("cannot write the file");
  written_ += size;
  return true;
}

bool ZipEntryStream::finish() {
  if (!problem_.empty()) return false;
  if (received_ != entry_.length) return fail("the entry ended early");
  if (inflating_ && !streamEnded_) return fail("the compressed data ended early");
  if (written_ != entry_.size) return fail("another size than the index says");
  if (digest_.hexDigest() != entry_.sha256) return fail("another SHA-256 than the index says");
  return true;
}

}  // namespace Launcher
