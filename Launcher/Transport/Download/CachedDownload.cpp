#include "Launcher/Transport/Download/CachedDownload.h"

#include <chrono>
#include <filesystem>

#include "Launcher/Base/FilePlacement.h"
#include "Launcher/Base/FileSystem.h"
#include "Launcher/Transport/Download/Download.h"
#include "Launcher/Transport/Http/RequestURL.h"
#include "Launcher/Transport/ServerList/Placeholders.h"
#include "Util/ByteOrder.h"
#include "Util/File.h"
#include "Util/Format.h"
#include "Util/Text.h"

namespace Launcher {

namespace {

constexpr size_t kHeaderSize = 16;
constexpr size_t kShortestRecord = 24;

void writeCacheRecord(const _Util::NativeString& path, const CacheRecord& record) {
  // A record that cannot be written only costs a full download next time.
  _Util::writeFileAtomically(path, serializeCacheRecord(record));
}

}  // namespace

CacheRecord parseCacheRecord(std::string_view bytes) {
  std::string padded(bytes);
  if (padded.size() < kShortestRecord) padded.resize(kShortestRecord, '\0');
  CacheRecord record;
  if (_Util::readLittleEndian(padded, 0, 2) != CacheRecord::kMagic ||
      _Util::readLittleEndian(padded, 2, 2) != CacheRecord::kVersion)
    return record;
  record.modified = static_cast<int64_t>(_Util::readLittleEndian(padded, 8, 8));
  const std::string_view rest = std::string_view(padded).substr(kHeaderSize);
  record.urlPath = std::string(rest.substr(0, rest.find('\0')));
  return record;
}

std::string serializeCacheRecord(const CacheRecord& record) {
  std::string out;
  _Util::appendLittleEndian(out, CacheRecord::kMagic, 2);
  _Util::appendLittleEndian(out, CacheRecord::kVersion, 2);
  _Util::appendLittleEndian(out, 0, 4);
  _Util::appendLittleEndian(out, static_cast<uint64_t>(record.modified), 8);
  out += record.urlPath;
  out += '\0';
  return out;
}

CacheRecord readCacheRecord(const _Util::NativeString& path) {
  std::string text;
  _Util::readFileText(path, text);
  return parseCacheRecord(text);
}

std::string formatHttpDate(int64_t secondsSince1970) {
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  using namespace std::chrono;
  const sys_seconds time{seconds(secondsSince1970)};
  const sys_days day = floor<days>(time);
  const year_month_day date{day};
  const hh_mm_ss<seconds> clock{time - day};
  return _Util::formatString("%s, %02u %s %04d %02d:%02d:%02d GMT", kDays[weekday(day).c_encoding()],
                             static_cast<unsigned>(date.day()), kMonths[static_cast<unsigned>(date.month()) - 1],
                             static_cast<int>(date.year()), static_cast<int>(clock.hours().count()),
                             static_cast<int>(clock.minutes().count()), static_cast<int>(clock.seconds().count()));
}

RESULT_CODE downloadCached(const char* urlTemplate, const _Util::NativeString& destination) {
  if (urlTemplate == nullptr || *urlTemplate == '\0' || destination.size() <= 3) return INVALID_PARAM;
  ensureDirectories(parentPath(destination));

  const _Util::NativeString cachePath = destination + NSTR(".cache");
  CacheRecord record = readCacheRecord(cachePath);
  // The time speaks for the file only while it is there and came from here.
  if (record.modified > 0 && !(isExistingFile(destination) && _Util::equalsIgnoreCase(record.urlPath, urlTemplate)))
    record.modified = 0;

  DownloadHooks hooks;
  hooks.afterSuccess = [&record](CRequestURL& request) { record.modified = request.fileTime(); };
  if (record.modified > 0) {
    const std::string header = "If-Modified-Since: " + formatHttpDate(record.modified);
    hooks.beforeTransfer = [header](CRequestURL& request) { request.addHeader(header); };
  }

  const std::string url = expandPlaceholders(urlTemplate);
  const _Util::NativeString part = destination + NSTR(".part");
  RESULT_CODE result = downloadToPath(hooks, url.c_str(), part);
  if (result == SUCCESS) {
    result = replaceFile(part, destination);
    if (result == SUCCESS) {
      if (record.modified > 0) {
        record.urlPath = urlTemplate;
        writeCacheRecord(cachePath, record);
      } else {
        removeFile(cachePath);
      }
      return SUCCESS;
    }
  }
  if (result != NOT_MODIFIED) removeFile(part);
  return result;
}

}  // namespace Launcher
