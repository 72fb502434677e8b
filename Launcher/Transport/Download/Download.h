// File downloads from the CDN hosts. One attempt fetches one URL into an open
// file, continuing after the bytes the file already holds, checks the
// announced size against the expected one, reports progress to the driver and
// classifies the answer. downloadToFile, downloadToPath and downloadItem try
// every CDN base in turn (URLConfig::fetchWithFallbacks).
//
// Thread-safety: the update thread's. The CDN host list is process-wide and
// unlocked; requests register in the current driver's cancel pool, so its
// cancelAll ends a running transfer.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "Launcher/Base/ResultCode.h"
#include "Launcher/Transport/Download/OutputFile.h"
#include "Util/NativeString.h"

namespace Launcher {

class CRequestURL;

using RequestHook = std::function<void(CRequestURL& request)>;

struct DownloadHooks {
  RequestHook beforeTransfer;  // before every attempt
  RequestHook afterSuccess;    // after an attempt that succeeded
};

// Told how many bytes from the start of the file being written are with
// the system, each time that grows; a smaller value than before means the
// download started the file over. Called on the thread of the download.
using PrefixCallback = std::function<void(uint64_t bytes)>;

// Shared by the attempts of one download.
struct DownloadContext {
  OutputFile* file = nullptr;  // open, owned by the caller
  uint64_t expectedSize = 0;   // 0: unknown, no size check
  DownloadHooks hooks;
  PrefixCallback onPrefix;     // may be empty
};

// A package or patch as a manifest lists it.
struct DownloadItem {
  std::string url;    // URL path, appended to a CDN base
  uint64_t size = 0;  // 0: unknown
};

// Sends the MISMATCH_FILE_SIZE event of an answer from `url` that does not
// add up to the expected size.
void reportSizeMismatch(const char* url, uint64_t expected, int64_t total, int64_t contentLength);

// One URL into context.file. SUCCESS, NOT_MODIFIED (304),
// FAIL_TO_RESUME_DOWNLOAD (416), MISMATCH_FILE_SIZE (the announced size does
// not add up to the expected one, or the body runs past it: the transfer
// stops there and the file never grows past the expected size) or
// FAIL_TO_DOWNLOAD.
RESULT_CODE downloadAttempt(const char* url, DownloadContext& context);

// `path` from each CDN base into `file`. With `resume` every attempt continues
// after what the file holds; without, every attempt starts from an empty file.
RESULT_CODE downloadToFile(const char* path, OutputFile& file, bool resume, uint64_t expectedSize,
                           const PrefixCallback& onPrefix = nullptr);

// `path` from each CDN base into `destination`, which is emptied first; a
// later host continues where an earlier one stopped. No size check.
RESULT_CODE downloadToPath(const DownloadHooks& hooks, const char* path, const _Util::NativeString& destination);

// A package or patch: downloaded into `destination` + ".part", which replaces
// `destination` once complete. A failure leaves the ".part" file for a later
// resume. With `resume`, a non-empty destination of the item's size (or of
// any size when the item's is unknown) counts as done. A package large
// enough is fetched over several connections (RangedDownload.h). `onPrefix`,
// when given, is told about the ".part" file as it fills.
RESULT_CODE downloadItem(const DownloadItem& item, const _Util::NativeString& destination, bool resume,
                         const PrefixCallback& onPrefix = nullptr);

}  // namespace Launcher
