#include "ZipFixture.h"

#include <stdexcept>

#include <zip.h>
#include <zlib.h>

namespace testing_support {

namespace {

// The fields run seconds, minutes, hours, day, month, year. Months count from 0, so 2 is March,
// while the year is written in full.
constexpr tm_zip kEntryTime = {8, 6, 5, 4, 2, 2021};

void check(bool ok, const std::string& what) {
  if (!ok) throw std::runtime_error("minizip failed: " + what);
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

// The Unix mode, file type bits included, sits in the high half of the attributes: 0100644 becomes
// 0x81A40000.
ZipEntry unixFile(std::string name, std::string content, uint32_t mode) {
  return entry(std::move(name), std::move(content), kMadeOnUnix, mode << 16);
}

// The mode's high half marks a folder for Unix readers, and 0x10 is the directory bit that DOS
// readers look at in the low half.
ZipEntry unixFolder(std::string name) { return entry(std::move(name), "", kMadeOnUnix, (040755u << 16) | 0x10); }

ZipEntry unixLink(std::string name, std::string target) {
  return entry(std::move(name), std::move(target), kMadeOnUnix, 0120777u << 16);
}

ZipEntry dosEntry(std::string name, std::string content, uint32_t attributes) {
  return entry(std::move(name), std::move(content), kMadeOnDos, attributes);
}

// `stored` makes the header name no compression, which matches the raw bytes; only the
// uncompressed size may then disagree with the data.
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
  // A negative value lets mktime() work out whether daylight saving applies, so the result matches
  // the local clock in any time zone.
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
    // The limit itself counts as too large, since 0xFFFFFFFF in a 32-bit field is the zip64
    // marker. minizip must know this on opening, because it reserves room for the extra field in
    // the local header.
    const bool zip64 = raw && *entry.claimedSize >= 0xFFFFFFFFu;
    check(zipOpenNewFileInZip4_64(zip, entry.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                  entry.stored ? 0 : Z_DEFLATED, Z_DEFAULT_COMPRESSION, raw ? 1 : 0, -MAX_WBITS,
                                  8, Z_DEFAULT_STRATEGY, nullptr, 0, entry.madeBy, 0, zip64 ? 1 : 0) == ZIP_OK,
          "open " + entry.name);
    check(zipWriteInFileInZip(zip, entry.content.data(), static_cast<unsigned>(entry.content.size())) == ZIP_OK,
          "write " + entry.name);
    if (raw) {
      // In raw mode minizip computes no checksum, so it is supplied here. It is the true CRC of
      // the content, which leaves the claimed size as the only false statement.
      const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(entry.content.data()),
                              static_cast<uInt>(entry.content.size()));
      check(zipCloseFileInZipRaw64(zip, *entry.claimedSize, crc) == ZIP_OK, "close " + entry.name);
    } else {
      check(zipCloseFileInZip(zip) == ZIP_OK, "close " + entry.name);
    }
  }
  // Closing writes the central directory, so the archive is unreadable until this succeeds.
  check(zipClose(zip, nullptr) == ZIP_OK, "zipClose");
}

}  // namespace testing_support
