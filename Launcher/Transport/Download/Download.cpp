#include "Launcher/Transport/Download/Download.h"

#include <algorithm>
#include <filesystem>
#include <string>

#include "Launcher/Base/Event.h"
#include "Launcher/Base/FilePlacement.h"
#include "Launcher/Base/FileSystem.h"
#include "Launcher/Base/TransferHost.h"
#include "Launcher/Log/Log.h"
#include "Launcher/Transport/Download/RangedDownload.h"
#include "Launcher/Transport/Http/RequestURL.h"
#include "Launcher/Transport/Http/SystemProxy.h"
#include "Launcher/Transport/ServerList/URLConfig.h"
#include "Util/Text.h"

namespace Launcher {

namespace {

// What one attempt has seen so far.
struct Attempt {
  int64_t offset = 0;    // bytes the file held when the attempt began
  uint64_t written = 0;  // bytes in the file
  int64_t total = 0;     // offset plus the announced length
  RESULT_CODE result = SUCCESS;
};

// Runs at the first body chunk, before anything is written.
bool acceptAnswer(CRequestURL& request, const char* url, const DownloadContext& context, Attempt& attempt) {
  const int64_t contentLength = request.contentLength();
  attempt.total += contentLength;
  if (contentLength > 0 && context.expectedSize != 0 &&
      (attempt.total < 0 || context.expectedSize != static_cast<uint64_t>(attempt.total))) {
    reportSizeMismatch(url, context.expectedSize, attempt.total, contentLength);
    attempt.result = MISMATCH_FILE_SIZE;
    return false;
  }
  // A server that ignores the range sends the whole file again; after the
  // bytes already in the file that would be a corrupt file.
  return attempt.offset == 0 || request.status() == 206;
}

// A body that would pass the expected size is cut off before the chunk that
// passes it reaches the disk, whether or not its length was announced.
bool withinExpectedSize(CRequestURL& request, const char* url, const DownloadContext& context, Attempt& attempt,
                        int size) {
  if (context.expectedSize == 0) return true;
  const uint64_t after = attempt.written + static_cast<uint64_t>(size);
  if (after <= context.expectedSize) return true;
  reportSizeMismatch(url, context.expectedSize, static_cast<int64_t>(after), request.contentLength());
  attempt.result = MISMATCH_FILE_SIZE;
  return false;
}

bool writeChunk(const char* data, int size, OutputFile& file, Attempt& attempt) {
  if (!file.write(data, static_cast<size_t>(size))) return false;
  attempt.written += static_cast<uint64_t>(size);
  const float progress =
      attempt.total == 0 ? 0.0f : static_cast<float>(static_cast<double>(attempt.written) / attempt.total);
  if (CTransferHost* host = currentHost()) host->reportProgress(progress);
  return true;
}

// A file the system could not finish writing is no download.
bool closeWritten(OutputFile& file, const _Util::NativeString& path) {
  if (file.close()) return true;
  Log("Fail to write file %s", _Util::toUtf8(path).c_str());
  return false;
}

}  // namespace

void reportSizeMismatch(const char* url, uint64_t expected, int64_t total, int64_t contentLength) {
  Event event;
  beginEvent(event, "error", "MISMATCH_FILE_SIZE");
  addString(event, "url", url);
  addUnsigned(event, "expectSize", expected);
  addInteger(event, "total", total);
  addInteger(event, "contentLength", contentLength);
  postEvent(event);
}

RESULT_CODE downloadAttempt(const char* url, DownloadContext& context) {
  CRequestURL request(currentHost());
  if (context.hooks.beforeTransfer) context.hooks.beforeTransfer(request);

  Attempt attempt;
  OutputFile* file = context.file;
  if (file != nullptr && file->isOpen()) {
    attempt.offset = std::max<int64_t>(file->seekToEnd(), 0);
    if (attempt.offset != 0) {
      // A plain range request rather than libcurl's resume: libcurl would
      // refuse a server that ignores ranges before the size check sees it.
      const std::string range = std::to_string(attempt.offset) + "-";
      curl_easy_setopt(request.handle(), CURLOPT_RANGE, range.c_str());
    }
  }
  attempt.written = static_cast<uint64_t>(attempt.offset);
  attempt.total = attempt.offset;
  if (context.onPrefix) context.onPrefix(attempt.written);

  request.setValidator([&](CRequestURL& answer) { return acceptAnswer(answer, url, context, attempt); });
  request.setUrl(url);
  request.setSink([&](const char* data, int size) {
    if (file == nullptr || !withinExpectedSize(request, url, context, attempt, size) ||
        !writeChunk(data, size, *file, attempt))
      return false;
    if (context.onPrefix) context.onPrefix(attempt.written);
    return true;
  });

  const CURLcode code = request.perform();
  const long status = request.status();
  if (attempt.result != SUCCESS) return attempt.result;
  if (request.proxyWantsLogin()) {
    logProxyLogin(url);
    return PROXY_AUTH_REQUIRED;
  }
  if (status == 304) {
    Log("already newest url  : %s", url);
    return NOT_MODIFIED;
  }
  if (status == 416) return FAIL_TO_RESUME_DOWNLOAD;
  if (code != CURLE_OK || status < 200 || status > 299) {
    Log("Fail to download result code %d statuscode %d - %s", static_cast<int>(code), static_cast<int>(status), url);
    return FAIL_TO_DOWNLOAD;
  }
  if (context.hooks.afterSuccess) context.hooks.afterSuccess(request);
  return SUCCESS;
}

RESULT_CODE downloadToFile(const char* path, OutputFile& file, bool resume, uint64_t expectedSize,
                           const PrefixCallback& onPrefix) {
  if (!file.isOpen()) return INVALID_FILE;
  DownloadContext context;
  context.file = &file;
  context.expectedSize = expectedSize;
  context.onPrefix = onPrefix;
  // An empty file is left alone: some file systems flush a file that was
  // truncated when it is closed, which costs a large download dearly.
  if (!resume) context.hooks.beforeTransfer = [&file](CRequestURL&) {
    if (file.seekToEnd() != 0) file.truncate();
  };
  return URLConfig::fetchWithFallbacks(URLConfig::cdnURLs(), path,
                                       [&context](const char* url) { return downloadAttempt(url, context); });
}

RESULT_CODE downloadToPath(const DownloadHooks& hooks, const char* path, const _Util::NativeString& destination) {
  OutputFile file;
  if (!file.open(destination, OutputFile::Mode::kTruncate)) {
    Log("Fail to open file %s", _Util::toUtf8(destination).c_str());
    return FAIL_TO_OPEN_FILE;
  }
  DownloadContext context;
  context.file = &file;
  context.hooks = hooks;
  const RESULT_CODE result = URLConfig::fetchWithFallbacks(
      URLConfig::cdnURLs(), path, [&context](const char* url) { return downloadAttempt(url, context); });
  return closeWritten(file, destination) || result != SUCCESS ? result : FAIL_TO_WRITE_FILE;
}

RESULT_CODE downloadItem(const DownloadItem& item, const _Util::NativeString& destination, bool resume,
                         const PrefixCallback& onPrefix) {
  if (resume) {
    std::error_code error;
    const uintmax_t length = std::filesystem::file_size(destination, error);
    if (!error && length != 0 && (item.size == 0 || item.size == length)) return SUCCESS;
  }
  if (fetchesInRanges(item.size)) return downloadInRanges(item, destination, resume, onPrefix);
  // A record of pieces left by a download in ranges does not describe what
  // this one writes.
  removeFile(piecesRecordPath(destination));
  const _Util::NativeString part = destination + NSTR(".part");
  OutputFile file;
  if (!file.open(part, OutputFile::Mode::kKeep)) return FAIL_TO_OPEN_FILE;
  // A partial file as long as the item or longer is not a start of it (a
  // package of the same name, or the item changed on the CDN): resuming would
  // only earn a 416.
  if (resume && item.size != 0 && file.seekToEnd() >= static_cast<int64_t>(item.size)) file.truncate();
  RESULT_CODE result = downloadToFile(item.url.c_str(), file, resume, item.size, onPrefix);
  if (result == SUCCESS) result = closeWritten(file, part) ? replaceFile(part, destination) : FAIL_TO_WRITE_FILE;
  if (result == FAIL_TO_RESUME_DOWNLOAD) {
    // The server cannot continue this partial file; kept, it would fail every
    // later run the same way.
    file.close();
    removeFile(part);
  }
  return result;
}

}  // namespace Launcher
