#include "Launcher/Transport/Zip/EntryFetch.h"

#include <algorithm>
#include <memory>

#include "Launcher/Base/TransferHost.h"
#include "Launcher/Log/Log.h"
#include "Launcher/Transport/Download/OutputFile.h"
#include "Launcher/Transport/Http/RequestURL.h"
#include "Launcher/Transport/Http/StalledHosts.h"
#include "Launcher/Transport/Http/SystemProxy.h"
#include "Launcher/Transport/ServerList/URLConfig.h"
#include "Launcher/Transport/Zip/ZipEntryStream.h"
#include "Util/Text.h"

namespace Launcher {

namespace {

// Why an answer is not the asked range of the indexed package, or empty.
std::string rangeProblem(CRequestURL& answer, const std::string& contentRange, uint64_t length) {
  if (answer.status() != 206) return "status " + std::to_string(answer.status()) + " instead of 206";
  const std::string served = answer.header("Content-Range");
  if (served != contentRange) return "Content-Range \"" + served + "\" instead of \"" + contentRange + "\"";
  const curl_off_t announced = answer.contentLength();
  if (announced >= 0 && static_cast<uint64_t>(announced) != length)
    return "Content-Length " + std::to_string(announced) + " instead of " + std::to_string(length);
  return {};
}

// One range of the package through `stream`: the bytes go to feed as they
// arrive, finish says whether everything asked for came whole, problem why
// not.
template <typename Stream>
RESULT_CODE fetchRange(const char* url, uint64_t packageSize, uint64_t offset, uint64_t length, const char* what,
                       const ConnectionShare* share, Stream& stream, uint64_t& bytesFetched) {
  const uint64_t last = offset + length - 1;
  const std::string range = std::to_string(offset) + "-" + std::to_string(last);
  const std::string contentRange = "bytes " + range + "/" + std::to_string(packageSize);

  std::string refusal;
  CRequestURL request(currentHost());
  if (share != nullptr) share->join(request.handle());
  curl_easy_setopt(request.handle(), CURLOPT_RANGE, range.c_str());
  request.setUrl(url);
  request.setValidator([&](CRequestURL& answer) {
    refusal = rangeProblem(answer, contentRange, length);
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
    Log("entry %s from %s refused : %s", what, url, stream.problem().c_str());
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

RESULT_CODE fetchAttempt(const char* url, uint64_t packageSize, const PackageEntry& entry, OutputFile& file,
                         uint64_t& bytesFetched) {
  if (file.seekToEnd() != 0 && !file.truncate()) return FAIL_TO_WRITE_FILE;
  ZipEntryStream stream(entry, file);
  return fetchRange(url, packageSize, entry.offset, entry.length, entry.path.c_str(), nullptr, stream, bytesFetched);
}

// The entries of one range in order: the bytes between two entries are
// dropped, each entry's file is opened when its first byte arrives and
// closed after its last, so a range of many entries holds one file open.
class EntrySplitter {
 public:
  explicit EntrySplitter(const std::vector<EntryDestination>& entries)
      : entries_(entries), position_(entries.front().entry->offset) {}

  bool feed(const char* data, size_t size) {
    while (size > 0) {
      if (next_ == entries_.size()) return fail("more bytes than the range has");
      const PackageEntry& entry = *entries_[next_].entry;
      if (position_ < entry.offset) {
        const size_t skip = static_cast<size_t>(std::min<uint64_t>(entry.offset - position_, size));
        position_ += skip;
        data += skip;
        size -= skip;
        continue;
      }
      if (!stream_ && !openNext()) return false;
      const size_t take = static_cast<size_t>(std::min<uint64_t>(entry.offset + entry.length - position_, size));
      if (!stream_->feed(data, take)) return fail(entry.path + ": " + stream_->problem());
      position_ += take;
      data += take;
      size -= take;
      if (position_ == entry.offset + entry.length && !closeCurrent()) return false;
    }
    return true;
  }
  bool finish() { return next_ == entries_.size() || fail("the range ended early"); }
  const std::string& problem() const { return problem_; }

 private:
  bool fail(std::string problem) {
    if (problem_.empty()) problem_ = std::move(problem);
    return false;
  }
  bool openNext() {
    file_ = std::make_unique<OutputFile>();
    if (!file_->open(entries_[next_].path, OutputFile::Mode::kTruncate))
      return fail(entries_[next_].entry->path + ": cannot open " + _Util::toUtf8(entries_[next_].path));
    stream_ = std::make_unique<ZipEntryStream>(*entries_[next_].entry, *file_);
    return true;
  }
  bool closeCurrent() {
    const bool whole = stream_->finish();
    const std::string why = stream_->problem();
    stream_.reset();
    const bool closed = file_->close();
    file_.reset();
    if (!whole) return fail(entries_[next_].entry->path + ": " + why);
    if (!closed) return fail(entries_[next_].entry->path + ": cannot write " + _Util::toUtf8(entries_[next_].path));
    ++next_;
    return true;
  }

  const std::vector<EntryDestination>& entries_;
  uint64_t position_;
  size_t next_ = 0;
  std::unique_ptr<OutputFile> file_;
  std::unique_ptr<ZipEntryStream> stream_;
  std::string problem_;
};

// The bytes of a range kept in memory.
class RangeBytes {
 public:
  RangeBytes(std::string& bytes, uint64_t length) : bytes_(bytes), length_(length) { bytes_.clear(); }

  bool feed(const char* data, size_t size) {
    if (size > length_ - bytes_.size()) return fail("more bytes than the range has");
    bytes_.append(data, size);
    return true;
  }
  bool finish() { return bytes_.size() == length_ || fail("the range ended early"); }
  const std::string& problem() const { return problem_; }

 private:
  bool fail(std::string problem) {
    if (problem_.empty()) problem_ = std::move(problem);
    return false;
  }

  std::string& bytes_;
  const uint64_t length_;
  std::string problem_;
};

}  // namespace

RESULT_CODE fetchPackageEntry(const std::string& packagePath, uint64_t packageSize, const PackageEntry& entry,
                              const _Util::NativeString& destination, uint64_t& bytesFetched) {
  OutputFile file;
  if (!file.open(destination, OutputFile::Mode::kTruncate)) {
    Log("Fail to open file %s", _Util::toUtf8(destination).c_str());
    return FAIL_TO_OPEN_FILE;
  }
  const RESULT_CODE result =
      URLConfig::fetchWithFallbacks(URLConfig::cdnURLs(), packagePath.c_str(), [&](const char* url) {
        return fetchAttempt(url, packageSize, entry, file, bytesFetched);
      });
  if (!file.close() && result == SUCCESS) {
    Log("Fail to write file %s", _Util::toUtf8(destination).c_str());
    return FAIL_TO_WRITE_FILE;
  }
  return result;
}

RESULT_CODE fetchPackageEntries(const std::string& packagePath, uint64_t packageSize,
                                const std::vector<EntryDestination>& entries, const ConnectionShare& share,
                                uint64_t& bytesFetched) {
  if (entries.empty()) return SUCCESS;
  const uint64_t offset = entries.front().entry->offset;
  const uint64_t length = entries.back().entry->offset + entries.back().entry->length - offset;
  const std::string what = std::to_string(entries.size()) + " entries from " + entries.front().entry->path;
  return URLConfig::fetchWithFallbacks(URLConfig::cdnURLs(), packagePath.c_str(), [&](const char* url) {
    EntrySplitter splitter(entries);
    return fetchRange(url, packageSize, offset, length, what.c_str(), &share, splitter, bytesFetched);
  });
}

RESULT_CODE fetchPackageRange(const std::string& packagePath, uint64_t packageSize, uint64_t offset, uint64_t length,
                              std::string& bytes) {
  uint64_t fetched = 0;
  const std::string what = "bytes " + std::to_string(offset) + "+" + std::to_string(length);
  return URLConfig::fetchWithFallbacks(URLConfig::cdnURLs(), packagePath.c_str(), [&](const char* url) {
    RangeBytes range(bytes, length);
    return fetchRange(url, packageSize, offset, length, what.c_str(), nullptr, range, fetched);
  });
}

}  // namespace Launcher
