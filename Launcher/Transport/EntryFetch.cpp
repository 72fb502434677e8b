#include "Launcher/Transport/EntryFetch.h"

#include "Launcher/Base/UpdateHost.h"
#include "Launcher/Log/Log.h"
#include "Launcher/Transport/OutputFile.h"
#include "Launcher/Transport/RequestURL.h"
#include "Launcher/Transport/StalledHosts.h"
#include "Launcher/Transport/SystemProxy.h"
#include "Launcher/Transport/URLConfig.h"
#include "Launcher/Transport/ZipEntryStream.h"
#include "Util/Text.h"

namespace Launcher {

namespace {

// Why an answer is not the asked range of the indexed package, or empty.
std::string rangeProblem(CRequestURL& answer, const std::string& contentRange, uint64_t length) {
  // A 200 would carry the package from its first byte, not from the asked offset.
  if (answer.status() != 206) return "status " + std::to_string(answer.status()) + " instead of 206";
  const std::string served = answer.header("Content-Range");
  if (served != contentRange) return "Content-Range \"" + served + "\" instead of \"" + contentRange + "\"";
  // An unannounced length (-1) passes here; the stream's own count in finish then catches a short
  // body.
  const curl_off_t announced = answer.contentLength();
  if (announced >= 0 && static_cast<uint64_t>(announced) != length)
    return "Content-Length " + std::to_string(announced) + " instead of " + std::to_string(length);
  return {};
}

RESULT_CODE fetchAttempt(const char* url, uint64_t packageSize, const PackageEntry& entry, OutputFile& file,
                         uint64_t& bytesFetched) {
  if (file.seekToEnd() != 0 && !file.truncate()) return FAIL_TO_WRITE_FILE;
  const uint64_t last = entry.offset + entry.length - 1;
  const std::string range = std::to_string(entry.offset) + "-" + std::to_string(last);
  const std::string contentRange = "bytes " + range + "/" + std::to_string(packageSize);

  ZipEntryStream stream(entry, file);
  std::string refusal;
  CRequestURL request(currentHost());
  curl_easy_setopt(request.handle(), CURLOPT_RANGE, range.c_str());
  request.setUrl(url);
  request.setValidator([&](CRequestURL& answer) {
    refusal = rangeProblem(answer, contentRange, entry.length);
    return refusal.empty();
  });
  request.setSink([&](const char* data, int size) {
    bytesFetched += static_cast<uint64_t>(size);
    return stream.feed(data, static_cast<size_t>(size));
  });
  const CURLcode code = request.perform();
  if (request.proxyWantsLogin()) {
    logProxyLogin(url);
    return PROXY_AUTH_REQUIRED;
  }
  if (!refusal.empty()) {
    Log("range answer refused %s (%s) : %s", url, range.c_str(), refusal.c_str());
    noteStalledHost(url);
    return FAIL_TO_DOWNLOAD;
  }
  if (!stream.problem().empty() || (code == CURLE_OK && request.status() == 206 && !stream.finish())) {
    Log("entry %s from %s refused : %s", entry.path.c_str(), url, stream.problem().c_str());
    noteStalledHost(url);
    return FAIL_TO_READ_ZIP_ITEM;
  }
  if (code != CURLE_OK || request.status() != 206) {
    Log("Fail to download result code %d statuscode %d - %s", static_cast<int>(code),
        static_cast<int>(request.status()), url);
    return FAIL_TO_DOWNLOAD;
  }
  return SUCCESS;
}

}  // namespace

RESULT_CODE fetchPackageEntry(const std::string& packagePath, uint64_t packageSize, const PackageEntry& entry,
                              const _Util::NativeString& destination, uint64_t& bytesFetched) {
  // Opened before any request, so a bad local path costs no transfer; the destination is emptied
  // even if the fetch then fails.
  OutputFile file;
  if (!file.open(destination, OutputFile::Mode::kTruncate)) {
    Log("Fail to open file %s", _Util::toUtf8(destination).c_str());
    return FAIL_TO_OPEN_FILE;
  }
  const RESULT_CODE result =
      URLConfig::fetchWithFallbacks(URLConfig::cdnURLs(), packagePath.c_str(), [&](const char* url) {
        return fetchAttempt(url, packageSize, entry, file, bytesFetched);
      });
  // Closed whatever the outcome, but a close error counts only after a success; otherwise the
  // download's own result stands.
  if (!file.close() && result == SUCCESS) {
    Log("Fail to write file %s", _Util::toUtf8(destination).c_str());
    return FAIL_TO_WRITE_FILE;
  }
  return result;
}

}  // namespace Launcher
