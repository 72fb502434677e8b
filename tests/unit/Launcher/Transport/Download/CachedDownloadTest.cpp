#include <gtest/gtest.h>

#include <clocale>
#include <string>

#include "Launcher/Transport/Download/CachedDownload.h"
#include "tests/support/TestSupport.h"

using Launcher::CacheRecord;
using Launcher::formatHttpDate;
using Launcher::parseCacheRecord;
using Launcher::readCacheRecord;
using Launcher::serializeCacheRecord;

namespace {

// 2024-01-02 03:04:05 UTC.
constexpr int64_t kTime = 1704164645;

std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (int value : values) out += static_cast<char>(value);
  return out;
}

// Magic 0xCFDA, version 1, reserved, then kTime, all little-endian.
const std::string kHeader = bytes({0xDA, 0xCF, 0x01, 0x00, 0, 0, 0, 0, 0x25, 0x7D, 0x93, 0x65, 0, 0, 0, 0});

TEST(CacheRecord, WritesTheLittleEndianLayout) {
  EXPECT_EQ(serializeCacheRecord({kTime, "/img/bg.bmp?_={{timestamp}}"}),
            kHeader + "/img/bg.bmp?_={{timestamp}}" + std::string(1, '\0'));
}

// Whatever lies in a ".cache" file, the reader gives a record: short files
// count as padded with zeros, foreign ones as empty.
TEST(CacheRecord, ReaderTakesShortAndForeignFiles) {
  const std::string path = "/img/bg.bmp";
  const struct {
    const char* name;
    std::string file;
    int64_t modified;
    std::string urlPath;
  } cases[] = {
      {"whole record", kHeader + path + std::string(1, '\0'), kTime, path},
      {"path without its NUL", kHeader + path, kTime, path},
      {"header only", kHeader, kTime, ""},
      {"cut inside the time", kHeader.substr(0, 10), 0x7D25, ""},
      {"magic and version only", kHeader.substr(0, 4), 0, ""},
      {"empty file", "", 0, ""},
      {"wrong magic", bytes({0xDA, 0xCE, 0x01, 0x00}) + kHeader.substr(4) + path, 0, ""},
      {"wrong version", bytes({0xDA, 0xCF, 0x02, 0x00}) + kHeader.substr(4) + path, 0, ""},
      {"negative time", kHeader.substr(0, 8) + std::string(8, '\xFF') + path, -1, path},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const CacheRecord record = parseCacheRecord(c.file);
    EXPECT_EQ(record.modified, c.modified);
    EXPECT_EQ(record.urlPath, c.urlPath);
  }
}

TEST(CacheRecord, MissingFileGivesAnEmptyRecord) {
  testing_support::TempDir dir;
  const CacheRecord record = readCacheRecord((dir.path() / "bg.bmp.cache").native());
  EXPECT_EQ(record.modified, 0);
  EXPECT_EQ(record.urlPath, "");
}

// The If-Modified-Since date: UTC, English names, whatever the C locale says.
TEST(HttpDate, EnglishUtcWhateverTheLocale) {
  const std::pair<int64_t, const char*> cases[] = {
      {1, "Thu, 01 Jan 1970 00:00:01 GMT"},
      {86399, "Thu, 01 Jan 1970 23:59:59 GMT"},
      {951782400, "Tue, 29 Feb 2000 00:00:00 GMT"},
      {kTime, "Tue, 02 Jan 2024 03:04:05 GMT"},
      {2147483648, "Tue, 19 Jan 2038 03:14:08 GMT"},
      {4102444799, "Thu, 31 Dec 2099 23:59:59 GMT"},
  };
  const std::string saved = std::setlocale(LC_ALL, nullptr);
  for (const char* locale : {"C", "de_DE.UTF-8", "fr_FR.UTF-8", "ja_JP.UTF-8"}) {
    if (std::setlocale(LC_ALL, locale) == nullptr) continue;
    SCOPED_TRACE(locale);
    for (const auto& [time, text] : cases) EXPECT_EQ(formatHttpDate(time), text);
  }
  std::setlocale(LC_ALL, saved.c_str());
}

}  // namespace
