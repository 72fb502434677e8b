#include "Launcher/Transport/Download/RangedDownload.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "Launcher/Base/FilePlacement.h"
#include "Launcher/Base/FileSystem.h"
#include "Launcher/Base/TransferHost.h"
#include "Launcher/Log/Log.h"
#include "Launcher/Transport/Download/OutputFile.h"
#include "Launcher/Transport/Download/PieceMap.h"
#include "Launcher/Transport/Download/RangeWork.h"
#include "Launcher/Transport/Http/RequestURL.h"
#include "Launcher/Transport/Http/SystemProxy.h"
#include "Launcher/Transport/Http/TransferGroup.h"
#include "Launcher/Transport/Http/TransferSettings.h"
#include "Launcher/Transport/ServerList/URLConfig.h"
#include "Util/Text.h"

namespace Launcher {

namespace {

std::string readAll(const _Util::NativeString& path) {
  std::ifstream in(std::filesystem::path(path), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// One host's turn: the missing pieces, first over one connection, with the
// others joining when it is slow (TransferSettings), or the whole file over
// one connection when the host does not serve ranges. The connections are
// transfers of one TransferGroup on the calling thread and share the work as
// RangeWork hands it out. The pieces map, the file and the record outlive
// the attempt, for the next host.
class RangedAttempt {
 public:
  RangedAttempt(const char* url, PieceMap& map, OutputFile& file, OutputFile& record, const TransferSettings& settings,
                const PrefixCallback& onPrefix)
      : url_(url), map_(map), file_(file), record_(record), settings_(settings), onPrefix_(onPrefix),
        work_(map, map.plan(settings.helpWindowMilliseconds <= 0 ? settings.connections : 1)) {}

  RESULT_CODE run() {
    const RESULT_CODE result = fetchRanges();
    if (!rangesRefused_ || cancelRequested()) return result;
    Log("no ranges from %s : the whole file over one connection", url_);
    return fetchWhole();
  }

 private:
  // One range under way: its request and what the answer's checks found.
  struct Transfer {
    explicit Transfer(RangeCursor* range) : request(currentHost()), cursor(range) {}
    CRequestURL request;
    RangeCursor* cursor;
    std::string range;  // "first-last", as asked
    std::string refusal;
  };

  RESULT_CODE fetchRanges() {
    const bool atOnce = settings_.helpWindowMilliseconds <= 0;
    progressBytes_ = map_.wholeBytes();
    advancePrefix(nullptr);
    const size_t first = atOnce ? std::min(work_.waiting(), static_cast<size_t>(settings_.connections)) : 1;
    for (size_t i = 0; i < first; ++i) startRange();
    bool watching = !atOnce;
    const auto window = std::chrono::milliseconds(settings_.helpWindowMilliseconds);
    std::chrono::steady_clock::time_point windowStart;
    uint64_t windowBytes = 0;
    while (!group_.empty()) {
      group_.run(std::chrono::milliseconds(50), [this](CURLWrapper& request, CURLcode code) { endRange(request, code); });
      // The windows start at the first byte: the wait for the answer says
      // nothing of the rate.
      if (!watching || receivedBytes_ == 0) continue;
      const auto now = std::chrono::steady_clock::now();
      if (windowBytes == 0) {
        windowStart = now;
        windowBytes = receivedBytes_;
        continue;
      }
      if (now - windowStart < window) continue;
      const double seconds = std::chrono::duration<double>(now - windowStart).count();
      const double perSecond = static_cast<double>(receivedBytes_ - windowBytes) / seconds;
      windowStart = now;
      windowBytes = receivedBytes_;
      if (stopped_ || perSecond >= static_cast<double>(settings_.helpBelowBytesPerSecond) * transfers_.size()) continue;
      Log("%s : %.0f KiB/s over %d connection(s), %d connections from now on", url_, perSecond / 1024,
          static_cast<int>(transfers_.size()), settings_.connections);
      watching = false;
      while (transfers_.size() < static_cast<size_t>(settings_.connections) && startRange()) {
      }
    }
    return failure_;
  }

  // Starts the next range the work hands out; false when there is none or
  // the attempt is over.
  bool startRange() {
    // A request made after the host's cancelAll would not be cancelled.
    if (stopped_ || cancelRequested()) return false;
    RangeCursor* cursor = work_.take();
    if (cursor == nullptr) return false;
    auto transfer = std::make_unique<Transfer>(cursor);
    Transfer& t = *transfer;
    const uint64_t first = cursor->start;
    const uint64_t end = cursor->end;
    t.range = std::to_string(first) + "-" + std::to_string(end - 1);
    t.request.setUrl(url_);
    curl_easy_setopt(t.request.handle(), CURLOPT_RANGE, t.range.c_str());
    t.request.setValidator([this, &t, first, end](CRequestURL& answer) {
      t.refusal = rangeProblem(answer, t.range, end - first);
      return t.refusal.empty();
    });
    t.request.setSink([this, &t](const char* data, int size) { return store(*t.cursor, data, size); });
    transfers_.push_back(std::move(transfer));
    const CURLcode code = group_.add(t.request);
    if (code != CURLE_OK) {
      endRange(t.request, code);
      return false;
    }
    return true;
  }

  // A range's transfer ended: it leaves the work (what it did not fetch is
  // left to the next host); the first failure ends the attempt, a success
  // takes the next range.
  void endRange(CURLWrapper& request, CURLcode code) {
    const auto found = std::find_if(transfers_.begin(), transfers_.end(),
                                    [&request](const auto& transfer) { return &transfer->request == &request; });
    if (found == transfers_.end()) return;
    const std::unique_ptr<Transfer> transfer = std::move(*found);
    transfers_.erase(found);
    const RESULT_CODE result = classify(transfer->request, code, transfer->refusal, *transfer->cursor, transfer->range);
    work_.release(transfer->cursor);
    if (result == SUCCESS) {
      startRange();
      return;
    }
    if (stopped_) return;
    stopped_ = true;
    failure_ = result;
    for (const auto& other : transfers_) other->request.cancel();
  }

  // Writes a chunk where it belongs, up to the range's end as a steal may
  // have moved it; marks the pieces it completes and reports the progress
  // of all connections together. False once the range is done.
  bool store(RangeCursor& cursor, const char* data, int size) {
    const uint64_t room = cursor.end - cursor.written;
    const uint64_t bytes = std::min<uint64_t>(static_cast<uint64_t>(size), room);
    // A body past the range asked for is the host's fault, not a steal.
    if (bytes == 0 || (!cursor.cut && bytes < static_cast<uint64_t>(size))) return false;
    if (!file_.writeAt(cursor.written, data, bytes)) return false;
    cursor.written += bytes;
    bool marked = false;
    while (cursor.nextPiece < map_.pieces() &&
           map_.offsetOf(cursor.nextPiece) + map_.lengthOf(cursor.nextPiece) <= cursor.written) {
      map_.markWhole(cursor.nextPiece++);
      marked = true;
    }
    // The record follows the data: a piece is marked only once its bytes
    // were handed to the system, which keeps them through a kill.
    if (marked) {
      const std::string bytesOfMap = map_.serialize();
      record_.writeAt(0, bytesOfMap.data(), bytesOfMap.size());
    }
    advancePrefix(&cursor);
    receivedBytes_ += bytes;
    progressBytes_ = std::min(progressBytes_ + bytes, map_.fileSize());
    if (CTransferHost* host = currentHost())
      host->reportProgress(static_cast<float>(static_cast<double>(progressBytes_) / map_.fileSize()));
    return bytes == static_cast<uint64_t>(size);
  }

  // The bytes from the file's start that are with the system, whole pieces
  // and the written parts of the ranges under way (`current` too when it is
  // not listed), end to end.
  void advancePrefix(const RangeCursor* current) {
    uint64_t prefix = prefix_;
    for (bool grew = true; grew;) {
      grew = false;
      while (prefix < map_.fileSize() && map_.whole(map_.pieceAt(prefix))) {
        const size_t piece = map_.pieceAt(prefix);
        prefix = map_.offsetOf(piece) + map_.lengthOf(piece);
        grew = true;
      }
      for (const RangeCursor& cursor : work_.underWay()) {
        if (cursor.start <= prefix && cursor.written > prefix) {
          prefix = cursor.written;
          grew = true;
        }
      }
      if (current != nullptr && current->start <= prefix && current->written > prefix) {
        prefix = current->written;
        grew = true;
      }
    }
    if (prefix == prefix_) return;
    prefix_ = prefix;
    if (onPrefix_) onPrefix_(prefix_);
  }

  // Why an answer is not the range asked for, or empty.
  std::string rangeProblem(CRequestURL& answer, const std::string& range, uint64_t length) {
    if (answer.status() == 200) {
      rangesRefused_ = true;
      return "status 200 : the host ignores ranges";
    }
    if (answer.status() != 206) return "status " + std::to_string(answer.status()) + " instead of 206";
    const std::string expected = "bytes " + range + "/" + std::to_string(map_.fileSize());
    const std::string served = answer.header("Content-Range");
    if (served != expected) return "Content-Range \"" + served + "\" instead of \"" + expected + "\"";
    const curl_off_t announced = answer.contentLength();
    if (announced >= 0 && static_cast<uint64_t>(announced) != length)
      return "Content-Length " + std::to_string(announced) + " instead of " + std::to_string(length);
    return {};
  }

  // One connection from the first byte to the last, written in place as the
  // ranges would have been.
  RESULT_CODE fetchWhole() {
    RangeCursor cursor{0, 0, map_.fileSize(), 0};
    progressBytes_ = 0;
    CRequestURL request(currentHost());
    std::string refusal;
    request.setUrl(url_);
    request.setValidator([&](CRequestURL& answer) {
      const curl_off_t announced = answer.contentLength();
      if (announced >= 0 && static_cast<uint64_t>(announced) != map_.fileSize()) {
        reportSizeMismatch(url_, map_.fileSize(), announced, announced);
        refusal = "Content-Length " + std::to_string(announced) + " instead of " + std::to_string(map_.fileSize());
      }
      return refusal.empty();
    });
    request.setSink([&](const char* data, int size) { return store(cursor, data, size); });
    const CURLcode code = request.perform();
    if (!refusal.empty()) {
      Log("answer refused %s : %s", url_, refusal.c_str());
      return MISMATCH_FILE_SIZE;
    }
    return classify(request, code, refusal, cursor, "whole file");
  }

  RESULT_CODE classify(CRequestURL& request, CURLcode code, const std::string& refusal, const RangeCursor& cursor,
                       const std::string& range) {
    if (request.proxyWantsLogin()) {
      logProxyLogin(url_);
      return PROXY_AUTH_REQUIRED;
    }
    if (!refusal.empty()) {
      Log("range answer refused %s (%s) : %s", url_, range.c_str(), refusal.c_str());
      return FAIL_TO_DOWNLOAD;
    }
    // A range cut short by a steal ends with the abort of its transfer.
    const bool whole = cursor.written == cursor.end && (code == CURLE_OK || cursor.cut);
    if (!whole || request.status() < 200 || request.status() > 299) {
      Log("Fail to download result code %d statuscode %d - %s (%s)", static_cast<int>(code),
          static_cast<int>(request.status()), url_, range.c_str());
      return FAIL_TO_DOWNLOAD;
    }
    return SUCCESS;
  }

  const char* url_;
  PieceMap& map_;
  OutputFile& file_;
  OutputFile& record_;
  const TransferSettings settings_;
  const PrefixCallback& onPrefix_;

  RangeWork work_;
  // The ranges under way, one per connection; declared before the group,
  // which lets go of their handles first.
  std::vector<std::unique_ptr<Transfer>> transfers_;
  TransferGroup group_;
  bool stopped_ = false;
  RESULT_CODE failure_ = SUCCESS;
  uint64_t progressBytes_ = 0;
  uint64_t receivedBytes_ = 0;
  uint64_t prefix_ = 0;  // the last one reported
  bool rangesRefused_ = false;
};

// The pieces that can be kept from an earlier try: those the record marks,
// or the front of a ".part" file written from its start.
PieceMap keptPieces(const _Util::NativeString& record, int64_t partLength, uint64_t size) {
  if (partLength == static_cast<int64_t>(size))
    if (auto kept = PieceMap::parse(readAll(record), size)) return *kept;
  PieceMap map(size);
  if (partLength > 0 && static_cast<uint64_t>(partLength) < size && !pathExists(record)) map.markPrefix(partLength);
  return map;
}

}  // namespace

bool fetchesInRanges(uint64_t size) {
  const TransferSettings settings = transferSettings();
  return settings.connections > 1 && size != 0 && size >= settings.rangesFrom;
}

_Util::NativeString piecesRecordPath(const _Util::NativeString& destination) { return destination + NSTR(".ranges"); }

RESULT_CODE downloadInRanges(const DownloadItem& item, const _Util::NativeString& destination, bool resume,
                             const PrefixCallback& onPrefix) {
  const _Util::NativeString part = destination + NSTR(".part");
  const _Util::NativeString recordPath = piecesRecordPath(destination);
  OutputFile file;
  if (!file.open(part, OutputFile::Mode::kKeep)) return FAIL_TO_OPEN_FILE;
  // Without a resume the old bytes are not emptied out but written over
  // piece by piece, as the new map has none whole. The file is sized only
  // when its length is wrong: a file system may flush a file on its close
  // once it was truncated, even to its own length, which would cost a large
  // download a second of writing to disk.
  const int64_t length = file.seekToEnd();
  PieceMap map = resume ? keptPieces(recordPath, length, item.size) : PieceMap(item.size);
  OutputFile record;
  const std::string recordBytes = map.serialize();
  if ((length != static_cast<int64_t>(item.size) && !file.resize(item.size)) ||
      !record.open(recordPath, OutputFile::Mode::kTruncate) || !record.write(recordBytes.data(), recordBytes.size()))
    return FAIL_TO_WRITE_FILE;

  const TransferSettings settings = transferSettings();
  Log("%s in ranges over up to %d connections : %llu of %llu bytes whole", item.url.c_str(), settings.connections,
      static_cast<unsigned long long>(map.wholeBytes()), static_cast<unsigned long long>(item.size));
  RESULT_CODE result = SUCCESS;
  if (!map.complete()) {
    result = URLConfig::fetchWithFallbacks(URLConfig::cdnURLs(), item.url.c_str(), [&](const char* url) {
      RangedAttempt attempt(url, map, file, record, settings, onPrefix);
      return attempt.run();
    });
  }
  const bool written = file.close();
  record.close();
  if (result != SUCCESS) return result;
  if (!written) {
    Log("Fail to write file %s", _Util::toUtf8(part).c_str());
    return FAIL_TO_WRITE_FILE;
  }
  // The record goes after the rename: a crash in between leaves a whole
  // destination, never a whole ".part" without its record.
  result = replaceFile(part, destination);
  if (result == SUCCESS) removeFile(recordPath);
  return result;
}

}  // namespace Launcher
