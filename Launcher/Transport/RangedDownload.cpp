#include "Launcher/Transport/RangedDownload.h"

#include <algorithm>
#include <atomic>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "Launcher/Base/FilePlacement.h"
#include "Launcher/Base/FileSystem.h"
#include "Launcher/Base/UpdateHost.h"
#include "Launcher/Log/Log.h"
#include "Launcher/Transport/OutputFile.h"
#include "Launcher/Transport/PieceMap.h"
#include "Launcher/Transport/RequestURL.h"
#include "Launcher/Transport/SystemProxy.h"
#include "Launcher/Transport/TransferSettings.h"
#include "Launcher/Transport/URLConfig.h"
#include "Util/Text.h"

namespace Launcher {

namespace {

std::string readAll(const _Util::NativeString& path) {
  std::ifstream in(std::filesystem::path(path), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// One host's turn: the missing pieces over several connections, or the whole
// file over one when the host does not serve ranges. The pieces map, the
// file and the record outlive it, for the next host.
class RangedAttempt {
 public:
  RangedAttempt(const char* url, PieceMap& map, OutputFile& file, OutputFile& record, int connections)
      : url_(url), map_(map), file_(file), record_(record), connections_(connections) {}

  RESULT_CODE run() {
    const RESULT_CODE result = fetchRuns();
    if (!rangesRefused_ || isCancelRequested()) return result;
    Log("no ranges from %s : the whole file over one connection", url_);
    return fetchWhole();
  }

 private:
  // Where one connection is within its range.
  struct Cursor {
    uint64_t position;  // the next byte's offset
    uint64_t end;       // the byte after the range
    size_t nextPiece;   // the first piece not yet marked whole
  };

  static bool isCancelRequested() {
    const CUpdateHost* host = currentHost();
    return host != nullptr && host->isCancelRequested();
  }

  RESULT_CODE fetchRuns() {
    const std::vector<PieceRun> plan = map_.plan(connections_);
    runs_.assign(plan.begin(), plan.end());
    progressBytes_ = map_.wholeBytes();
    const size_t count = std::min(runs_.size(), static_cast<size_t>(connections_));
    std::vector<std::thread> connections;
    try {
      for (size_t i = 0; i < count; ++i) connections.emplace_back([this] { fetchQueuedRuns(); });
    } catch (const std::system_error& error) {
      // Fewer connections than asked for still fetch every run.
      Log("%s : %s", "std::thread", error.what());
    }
    if (connections.empty()) fetchQueuedRuns();
    for (std::thread& connection : connections) connection.join();
    return failure_;
  }

  void fetchQueuedRuns() {
    for (PieceRun run; takeRun(run);) {
      const RESULT_CODE result = fetchRun(run);
      if (result != SUCCESS) {
        stop(result);
        return;
      }
    }
  }

  bool takeRun(PieceRun& run) {
    // A request made after the host's cancelAll would not be cancelled.
    if (isCancelRequested()) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopped_ || runs_.empty()) return false;
    run = runs_.front();
    runs_.pop_front();
    return true;
  }

  // The first failure ends the attempt: the other connections stop, and
  // their pieces that are whole stay whole.
  void stop(RESULT_CODE result) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopped_) return;
    stopped_ = true;
    failure_ = result;
    for (CRequestURL* request : live_) request->cancel();
  }

  bool enlist(CRequestURL* request) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopped_) return false;
    live_.push_back(request);
    return true;
  }

  void delist(CRequestURL* request) {
    std::lock_guard<std::mutex> lock(mutex_);
    live_.erase(std::remove(live_.begin(), live_.end(), request), live_.end());
  }

  // Writes a chunk where it belongs, marks the pieces it completes and
  // reports the progress of all connections together.
  bool store(Cursor& cursor, const char* data, int size) {
    const auto bytes = static_cast<uint64_t>(size);
    if (bytes > cursor.end - cursor.position || !file_.writeAt(cursor.position, data, bytes)) return false;
    cursor.position += bytes;
    std::lock_guard<std::mutex> lock(mutex_);
    bool marked = false;
    while (cursor.nextPiece < map_.pieces() &&
           map_.offsetOf(cursor.nextPiece) + map_.lengthOf(cursor.nextPiece) <= cursor.position) {
      map_.markWhole(cursor.nextPiece++);
      marked = true;
    }
    // The record follows the data: a piece is marked only once its bytes
    // were handed to the system, which keeps them through a kill.
    if (marked) {
      const std::string bytesOfMap = map_.serialize();
      record_.writeAt(0, bytesOfMap.data(), bytesOfMap.size());
    }
    progressBytes_ = std::min(progressBytes_ + bytes, map_.fileSize());
    if (CUpdateHost* host = currentHost())
      host->reportProgress(static_cast<float>(static_cast<double>(progressBytes_) / map_.fileSize()));
    return true;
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

  RESULT_CODE fetchRun(const PieceRun& run) {
    const uint64_t first = map_.offsetOf(run.first);
    Cursor cursor{first, map_.endOf(run), run.first};
    const std::string range = std::to_string(first) + "-" + std::to_string(cursor.end - 1);
    CRequestURL request(currentHost());
    if (!enlist(&request)) return SUCCESS;
    std::string refusal;
    request.setUrl(url_);
    curl_easy_setopt(request.handle(), CURLOPT_RANGE, range.c_str());
    request.setValidator([&](CRequestURL& answer) {
      refusal = rangeProblem(answer, range, cursor.end - first);
      return refusal.empty();
    });
    request.setSink([&](const char* data, int size) { return store(cursor, data, size); });
    const CURLcode code = request.perform();
    delist(&request);
    return classify(request, code, refusal, cursor, range);
  }

  // One connection from the first byte to the last, written in place as the
  // ranges would have been.
  RESULT_CODE fetchWhole() {
    Cursor cursor{0, map_.fileSize(), 0};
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

  RESULT_CODE classify(CRequestURL& request, CURLcode code, const std::string& refusal, const Cursor& cursor,
                       const std::string& range) {
    if (request.proxyWantsLogin()) {
      logProxyLogin(url_);
      return PROXY_AUTH_REQUIRED;
    }
    if (!refusal.empty()) {
      Log("range answer refused %s (%s) : %s", url_, range.c_str(), refusal.c_str());
      return FAIL_TO_DOWNLOAD;
    }
    if (code != CURLE_OK || request.status() < 200 || request.status() > 299 || cursor.position != cursor.end) {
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
  const int connections_;

  std::mutex mutex_;  // guards everything below, the map and the record
  std::deque<PieceRun> runs_;
  std::vector<CRequestURL*> live_;
  bool stopped_ = false;
  RESULT_CODE failure_ = SUCCESS;
  uint64_t progressBytes_ = 0;
  std::atomic<bool> rangesRefused_{false};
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

RESULT_CODE downloadInRanges(const DownloadItem& item, const _Util::NativeString& destination, bool resume) {
  const _Util::NativeString part = destination + NSTR(".part");
  const _Util::NativeString recordPath = piecesRecordPath(destination);
  OutputFile file;
  if (!file.open(part, OutputFile::Mode::kKeep)) return FAIL_TO_OPEN_FILE;
  if (!resume && !file.truncate()) return FAIL_TO_WRITE_FILE;
  PieceMap map = resume ? keptPieces(recordPath, file.seekToEnd(), item.size) : PieceMap(item.size);
  OutputFile record;
  const std::string recordBytes = map.serialize();
  if (!file.resize(item.size) || !record.open(recordPath, OutputFile::Mode::kTruncate) ||
      !record.write(recordBytes.data(), recordBytes.size()))
    return FAIL_TO_WRITE_FILE;

  const int connections = transferSettings().connections;
  Log("%s in ranges over %d connections : %llu of %llu bytes whole", item.url.c_str(), connections,
      static_cast<unsigned long long>(map.wholeBytes()), static_cast<unsigned long long>(item.size));
  RESULT_CODE result = SUCCESS;
  if (!map.complete()) {
    result = URLConfig::fetchWithFallbacks(URLConfig::cdnURLs(), item.url.c_str(), [&](const char* url) {
      RangedAttempt attempt(url, map, file, record, connections);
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
