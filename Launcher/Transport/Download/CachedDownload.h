// Downloads that remember what they fetched: a ".cache" record beside the
// file keeps the server's modification time and the URL path template, so
// the next run asks "If-Modified-Since" and keeps its copy on a 304.
//
// The record, little-endian: magic 0xCFDA (2 bytes), version 1 (2), reserved
// 0 (4), the modification time in seconds since 1970 UTC (signed, 8; 0 or
// less: none), then the template and its NUL.
//
// Thread-safety: downloadCached runs on the update thread (see Download.h);
// the record and date helpers are stateless.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "Launcher/Base/ResultCode.h"
#include "Util/NativeString.h"

namespace Launcher {

struct CacheRecord {
  static constexpr uint16_t kMagic = 0xCFDA;
  static constexpr uint16_t kVersion = 1;

  int64_t modified = 0;
  std::string urlPath;
};

// Bytes shorter than 24 count as padded with zeros; a wrong magic or version
// gives an empty record.
CacheRecord parseCacheRecord(std::string_view bytes);
std::string serializeCacheRecord(const CacheRecord& record);
// A missing or unreadable file gives an empty record.
CacheRecord readCacheRecord(const _Util::NativeString& path);

// "Tue, 02 Jan 2024 03:04:05 GMT": UTC, English names whatever the locale.
std::string formatHttpDate(int64_t secondsSince1970);

// The template, placeholders expanded, from each CDN base into `destination`
// through `destination` + ".part". SUCCESS replaces the destination and
// updates its record; NOT_MODIFIED leaves both as they were.
RESULT_CODE downloadCached(const char* urlTemplate, const _Util::NativeString& destination);

}  // namespace Launcher
