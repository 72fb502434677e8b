#include "Launcher/Transport/Zip/UnzipEntryData.h"

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <span>

#include "Launcher/Log/Log.h"

namespace Launcher {

namespace {

// Bytes of inflated data per piece handed on, and so per write.
constexpr size_t kPieceSize = 256 * 1024;

// Follows an entry's data as the pieces go out: how much, and its CRC-32.
class Tally {
 public:
  Tally(uint64_t size, const UnzipEntryData::Receiver& receive) : size_(size), receive_(receive) {}

  // Hands on what is left of `size` bytes of `data` within the entry's
  // size; false when the entry is complete or the receiver refused.
  bool take(const unsigned char* data, size_t size) {
    size = static_cast<size_t>(std::min<uint64_t>(size, size_ - written_));
    if (size == 0) return false;
    crc_ = crc32_z(crc_, data, size);
    result_ = receive_(reinterpret_cast<const char*>(data), size);
    written_ += size;
    return result_ == SUCCESS && written_ < size_;
  }

  bool complete() const { return written_ == size_; }
  uint64_t written() const { return written_; }
  unsigned long crc() const { return crc_; }
  RESULT_CODE result() const { return result_; }

 private:
  const uint64_t size_;
  const UnzipEntryData::Receiver& receive_;
  uint64_t written_ = 0;
  unsigned long crc_ = crc32_z(0, nullptr, 0);
  RESULT_CODE result_ = SUCCESS;
};

}  // namespace

UnzipEntryData::UnzipEntryData(PackageArchive& archive) : archive_(archive), inflater_(kPieceSize) {}

RESULT_CODE UnzipEntryData::read(const unz_file_info64& info, int& code, const Receiver& receive) {
  // Raw: minizip checks the local header and leaves the data alone.
  code = unzOpenCurrentFile2(archive_.get(), nullptr, nullptr, 1);
  if (code != UNZ_OK) {
    Log("unzOpenCurrentFile ret %d", code);
    return FAIL_TO_OPEN_ZIP_ITEM;
  }
  uint64_t position = unzGetCurrentFileZStreamPos64(archive_.get());
  code = unzCloseCurrentFile(archive_.get());
  if (code != UNZ_OK) {
    Log("unzCloseCurrentFile ret %d", code);
    return FAIL_TO_OPEN_ZIP_ITEM;
  }
  // Data said to run past the end of the file are damaged, even where the
  // stream would end in time.
  if (position > archive_.size() || info.compressed_size > archive_.size() - position) {
    code = UNZ_ERRNO;
    Log("zip entry data of %llu bytes at %llu run past the end of the archive",
        static_cast<unsigned long long>(info.compressed_size), static_cast<unsigned long long>(position));
    return FAIL_TO_READ_ZIP_ITEM;
  }
  const bool deflated = info.compression_method == Z_DEFLATED;
  if (deflated) inflater_.reset();
  Tally tally(info.uncompressed_size, receive);
  const auto take = [&tally](const unsigned char* data, size_t size) { return tally.take(data, size); };
  uint64_t left = info.compressed_size;
  bool more = !tally.complete();
  while (more && left > 0) {
    const std::span<const char> bytes = archive_.view(position, left);
    if (bytes.empty()) {
      code = UNZ_ERRNO;
      Log("zip entry data unreadable at %llu", static_cast<unsigned long long>(position));
      return FAIL_TO_READ_ZIP_ITEM;
    }
    position += bytes.size();
    left -= bytes.size();
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    if (!deflated) {
      more = take(data, bytes.size());
      continue;
    }
    const RawInflater::Result inflated = inflater_.feed(data, bytes.size(), take);
    if (inflated == RawInflater::Result::kDamaged) {
      code = inflater_.code();
      Log("inflate ret %d", code);
      return FAIL_TO_READ_ZIP_ITEM;
    }
    more = inflated == RawInflater::Result::kMore;
  }
  if (tally.result() != SUCCESS) return tally.result();
  if (!tally.complete()) {
    // Short of the entry's size. A deflate stream cut off before its end
    // gets zlib's Z_BUF_ERROR, as minizip reported it.
    if (deflated && !inflater_.ended()) code = Z_BUF_ERROR;
    Log("zip entry ended after %llu of %llu bytes", static_cast<unsigned long long>(tally.written()),
        static_cast<unsigned long long>(info.uncompressed_size));
    return FAIL_TO_READ_ZIP_ITEM;
  }
  if (tally.crc() != info.crc) {
    code = UNZ_CRCERROR;
    Log("zip entry CRC-32 %08lx, the directory says %08lx", tally.crc(), static_cast<unsigned long>(info.crc));
    return FAIL_TO_READ_ZIP_ITEM;
  }
  return SUCCESS;
}

}  // namespace Launcher
