#include "tests/support/ZipFixture.h"

#include <algorithm>
#include <fstream>
#include <stdexcept>

#include <zip.h>
#include <zlib.h>

namespace testing_support {

namespace {

constexpr tm_zip kEntryTime = {8, 6, 5, 4, 2, 2021};

void check(bool ok, const std::string& what) {
  if (!ok) throw std::runtime_error("minizip failed: " + what);
}

// Little-endian record builder for the hand-made zip64 archive.
class Record {
 public:
  Record& u16(uint64_t value) { return put(value, 2); }
  Record& u32(uint64_t value) { return put(value, 4); }
  Record& u64(uint64_t value) { return put(value, 8); }
  Record& text(const std::string& value) {
    bytes_ += value;
    return *this;
  }
  const std::string& bytes() const { return bytes_; }

 private:
  Record& put(uint64_t value, int size) {
    for (int i = 0; i < size; ++i) bytes_.push_back(static_cast<char>(value >> (8 * i)));
    return *this;
  }
  std::string bytes_;
};

constexpr uint32_t kNoFit = 0xFFFFFFFFu;
constexpr uint16_t kDosTime = (6 << 11) | (5 << 5) | (8 / 2);
constexpr uint16_t kDosDate = ((2021 - 1980) << 9) | (3 << 5) | 4;

uLong zerosCrc(uint64_t size) {
  constexpr uint64_t kChunk = 1 << 20;
  const std::string zeros(kChunk, '\0');
  const uLong chunkCrc = crc32(0, reinterpret_cast<const Bytef*>(zeros.data()), kChunk);
  uLong crc = crc32(0, Z_NULL, 0);
  for (uint64_t done = 0; done < size; done += kChunk) {
    const uint64_t part = std::min(kChunk, size - done);
    const uLong partCrc = part == kChunk ? chunkCrc : crc32(0, reinterpret_cast<const Bytef*>(zeros.data()), part);
    // A part fits zlib's plain offset type, which is 32 bits on Windows.
    crc = crc32_combine(crc, partCrc, static_cast<z_off_t>(part));
  }
  return crc;
}

Record localHeader(const std::string& name, uLong crc, uint64_t size, bool zip64) {
  Record header;
  header.u32(0x04034b50).u16(45).u16(0).u16(0).u16(kDosTime).u16(kDosDate).u32(crc);
  header.u32(zip64 ? kNoFit : size).u32(zip64 ? kNoFit : size).u16(name.size()).u16(zip64 ? 20 : 0).text(name);
  if (zip64) header.u16(0x0001).u16(16).u64(size).u64(size);
  return header;
}

}  // namespace

ZipEntry entry(std::string name, std::string content, unsigned madeBy, uint32_t attributes) {
  ZipEntry made;
  made.name = std::move(name);
  made.content = std::move(content);
  made.madeBy = madeBy;
  made.attributes = attributes;
  return made;
}

ZipEntry unixFile(std::string name, std::string content, uint32_t mode) {
  return entry(std::move(name), std::move(content), kMadeOnUnix, mode << 16);
}

ZipEntry unixFolder(std::string name) { return entry(std::move(name), "", kMadeOnUnix, (040755u << 16) | 0x10); }

ZipEntry unixLink(std::string name, std::string target) {
  return entry(std::move(name), std::move(target), kMadeOnUnix, 0120777u << 16);
}

ZipEntry dosEntry(std::string name, std::string content, uint32_t attributes) {
  return entry(std::move(name), std::move(content), kMadeOnDos, attributes);
}

ZipEntry claimedEntry(std::string name, std::string bytes, uint64_t claimedSize) {
  ZipEntry made = unixFile(std::move(name), std::move(bytes));
  made.stored = true;
  made.claimedSize = claimedSize;
  return made;
}

std::time_t entryTime() {
  std::tm local{};
  local.tm_sec = kEntryTime.tm_sec;
  local.tm_min = kEntryTime.tm_min;
  local.tm_hour = kEntryTime.tm_hour;
  local.tm_mday = kEntryTime.tm_mday;
  local.tm_mon = kEntryTime.tm_mon;
  local.tm_year = kEntryTime.tm_year - 1900;
  local.tm_isdst = -1;
  return std::mktime(&local);
}

void writeZip(const std::filesystem::path& path, const std::vector<ZipEntry>& entries) {
  zipFile zip = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
  check(zip != nullptr, "zipOpen64 " + path.string());
  for (const ZipEntry& entry : entries) {
    zip_fileinfo info{};
    info.tmz_date = kEntryTime;
    info.external_fa = entry.attributes;
    const bool raw = entry.claimedSize.has_value();
    const bool zip64 = raw && *entry.claimedSize >= 0xFFFFFFFFu;
    check(zipOpenNewFileInZip4_64(zip, entry.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                  entry.stored ? 0 : Z_DEFLATED, Z_DEFAULT_COMPRESSION, raw ? 1 : 0, -MAX_WBITS,
                                  8, Z_DEFAULT_STRATEGY, nullptr, 0, entry.madeBy, 0, zip64 ? 1 : 0) == ZIP_OK,
          "open " + entry.name);
    check(zipWriteInFileInZip(zip, entry.content.data(), static_cast<unsigned>(entry.content.size())) == ZIP_OK,
          "write " + entry.name);
    if (raw) {
      const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(entry.content.data()),
                              static_cast<uInt>(entry.content.size()));
      check(zipCloseFileInZipRaw64(zip, *entry.claimedSize, crc) == ZIP_OK, "close " + entry.name);
    } else {
      check(zipCloseFileInZip(zip) == ZIP_OK, "close " + entry.name);
    }
  }
  check(zipClose(zip, nullptr) == ZIP_OK, "zipClose");
}

void writeSparseZip64(const std::filesystem::path& path, const std::string& bigName, uint64_t bigSize,
                      const std::string& tailName, const std::string& tailContent) {
  const uLong bigCrc = zerosCrc(bigSize);
  const uLong tailCrc = crc32(0, reinterpret_cast<const Bytef*>(tailContent.data()), tailContent.size());
  const std::string bigHeader = localHeader(bigName, bigCrc, bigSize, true).bytes();
  const uint64_t tailOffset = bigHeader.size() + bigSize;
  const std::string tailHeader = localHeader(tailName, tailCrc, tailContent.size(), false).bytes();
  const uint64_t directoryOffset = tailOffset + tailHeader.size() + tailContent.size();

  Record directory;
  directory.u32(0x02014b50).u16(kMadeOnUnix | 45).u16(45).u16(0).u16(0).u16(kDosTime).u16(kDosDate).u32(bigCrc);
  directory.u32(kNoFit).u32(kNoFit).u16(bigName.size()).u16(20).u16(0).u16(0).u16(0).u32(0100644u << 16).u32(0);
  directory.text(bigName).u16(0x0001).u16(16).u64(bigSize).u64(bigSize);
  directory.u32(0x02014b50).u16(kMadeOnUnix | 45).u16(45).u16(0).u16(0).u16(kDosTime).u16(kDosDate).u32(tailCrc);
  directory.u32(tailContent.size()).u32(tailContent.size()).u16(tailName.size()).u16(12).u16(0).u16(0).u16(0);
  directory.u32(0100644u << 16).u32(kNoFit).text(tailName).u16(0x0001).u16(8).u64(tailOffset);
  const uint64_t directorySize = directory.bytes().size();
  const uint64_t endOffset = directoryOffset + directorySize;

  Record end;
  end.u32(0x06064b50).u64(44).u16(kMadeOnUnix | 45).u16(45).u32(0).u32(0).u64(2).u64(2);
  end.u64(directorySize).u64(directoryOffset);
  end.u32(0x07064b50).u32(0).u64(endOffset).u32(1);
  end.u32(0x06054b50).u16(0).u16(0).u16(2).u16(2).u32(directorySize).u32(kNoFit).u16(0);

  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bigHeader;
  out.seekp(static_cast<std::streamoff>(tailOffset));
  out << tailHeader << tailContent << directory.bytes() << end.bytes();
  out.close();
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace testing_support
