// Zip archives written for the extraction tests with minizip's zip side, so
// that a test chooses exactly what each entry says: the system that made it,
// its attributes, and sizes that need not match its data.
#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

// Version-made-by words: the high byte names the system.
constexpr unsigned kMadeOnDos = 0x0014;
constexpr unsigned kMadeOnUnix = 0x031E;
constexpr unsigned kMadeOnMac = 0x131E;

struct ZipEntry {
  std::string name;
  std::string content;  // a link's target for link entries
  unsigned madeBy = kMadeOnUnix;
  uint32_t attributes = 0100644u << 16;
  bool stored = false;
  // Written as raw bytes (the content as it is, no compression) that claim
  // this uncompressed size.
  std::optional<uint64_t> claimedSize;
};

ZipEntry entry(std::string name, std::string content, unsigned madeBy, uint32_t attributes);
ZipEntry unixFile(std::string name, std::string content, uint32_t mode = 0100644);
ZipEntry unixFolder(std::string name);
ZipEntry unixLink(std::string name, std::string target);
ZipEntry dosEntry(std::string name, std::string content, uint32_t attributes);
ZipEntry claimedEntry(std::string name, std::string bytes, uint64_t claimedSize);

// The local time every written entry carries: 2021-03-04 05:06:08.
std::time_t entryTime();

// Writes the archive; throws std::runtime_error when minizip fails.
void writeZip(const std::filesystem::path& path, const std::vector<ZipEntry>& entries);

// Writes an archive over 4 GiB with zip64 records, as Info-ZIP does: a stored
// entry `bigName` of `bigSize` zero bytes (a hole in the archive, so it takes
// no disk) followed by a small stored entry `tailName` whose local header lies
// past the hole. Throws std::runtime_error when the file cannot be written.
void writeSparseZip64(const std::filesystem::path& path, const std::string& bigName, uint64_t bigSize,
                      const std::string& tailName, const std::string& tailContent);

}  // namespace testing_support
