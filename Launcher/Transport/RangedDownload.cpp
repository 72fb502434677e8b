#include "Launcher/Transport/RangedDownload.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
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

// One host's turn: the missing pieces, first over one connection, with the
// others joining when it is slow (TransferSettings), or the whole file over
// one connection when the host does not serve ranges. A connection that
// joins takes the back half of the largest range still under way. The
// pieces map, the file and the record outlive the attempt, for the next
// host.
class RangedAttempt {
 public:
  RangedAttempt(const char* url, PieceMap& map, OutputFile& file, OutputFile& record, const TransferSettings& settings,
                const PrefixCallback& onPrefix)
      : url_(url), map_(map), file_(file), record_(record), settings_(settings), onPrefix_(onPrefix) {}

  RESULT_CODE run() {
    const RESULT_CODE result = fetchRanges();
    if (!rangesRefused_ || cancelRequested()) return result;
    Log("no ranges from %s : the whole file over one connection", url_);
    return fetchWhole();
  }

 private:
  // Where one connection is within its range; guarded by mutex_ while the
  // connection is listed in cursors_.
  struct Cursor {
    uint64_t start;      // the range's first byte
    uint64_t claimed;    // bytes before this are written or being written
    uint64_t written;    // bytes before this are with the system
    uint64_t end;        // the byte after the range; a steal moves it forward
    size_t nextPiece;    // the first piece not yet marked whole
    bool cut = false;    // a steal took the back of the range
  };

  RESULT_CODE fetchRanges() {
    const bool atOnce = settings_.helpWindowMilliseconds <= 0;
    const std::vector<PieceRun> plan = map_.plan(atOnce ? settings_.connections : 1);
    std::unique_lock<std::mutex> lock(mutex_);
    runs_.assign(plan.begin(), plan.end());
    progressBytes_ = map_.wholeBytes();
    advancePrefix(nullptr);
    addConnections(atOnce ? std::min(runs_.size(), static_cast<size_t>(settings_.connections)) : 1, false);
    if (!atOnce) watchRate(lock);
    changed_.wait(lock, [this] { return running_ == 0; });
    lock.unlock();
    for (std::thread& connection : connections_) connection.join();
    return failure_;
  }

  // Until the others joined or the attempt is over: one window after the
  // other, the others join after a slow one. The windows start at the first
  // byte: the wait for the answer says nothing of the rate.
  void watchRate(std::unique_lock<std::mutex>& lock) {
    changed_.wait(lock, [this] { return running_ == 0 || receivedBytes_ > 0; });
    const auto window = std::chrono::milliseconds(settings_.helpWindowMilliseconds);
    uint64_t before = receivedBytes_;
    while (!changed_.wait_for(lock, window, [this] { return running_ == 0; })) {
      const uint64_t received = receivedBytes_ - before;
      before = receivedBytes_;
      const double perSecond = static_cast<double>(received) * 1000.0 / settings_.helpWindowMilliseconds;
      if (stopped_ || perSecond >= static_cast<double>(settings_.helpBelowBytesPerSecond) * running_) continue;
      Log("%s : %.0f KiB/s over %d connection(s), %d connections from now on", url_, perSecond / 1024,
          static_cast<int>(running_), settings_.connections);
      addConnections(static_cast<size_t>(settings_.connections) - running_, true);
      return;
    }
  }

  // Under mutex_. Connections `joining` others under way may take over part
  // of their ranges. Fewer connections than asked for still fetch every run.
  void addConnections(size_t count, bool joining) {
    for (size_t i = 0; i < count; ++i) {
      try {
        connections_.emplace_back([this, joining] { fetchQueuedRuns(joining); });
        ++running_;
      } catch (const std::system_error& error) {
        Log("%s : %s", "std::thread", error.what());
        break;
      }
    }
    if (running_ == 0) {
      // Not even one thread: the update thread fetches alone.
      ++running_;
      mutex_.unlock();
      fetchQueuedRuns(false);
      mutex_.lock();
    }
  }

  void fetchQueuedRuns(bool joining) {
    for (PieceRun run; takeRun(run, joining); joining = false) {
      const RESULT_CODE result = fetchRun(run);
      if (result != SUCCESS) {
        stop(result);
        break;
      }
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (--running_ == 0) changed_.notify_all();
  }

  bool takeRun(PieceRun& run, bool maySteal) {
    // A request made after the host's cancelAll would not be cancelled.
    if (cancelRequested()) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopped_) return false;
    if (!runs_.empty()) {
      run = runs_.front();
      runs_.pop_front();
      return true;
    }
    return maySteal && steal(run);
  }

  // Under mutex_: the back half of the range with the most bytes to go.
  bool steal(PieceRun& run) {
    Cursor* largest = nullptr;
    for (Cursor* cursor : cursors_)
      if (largest == nullptr || cursor->end - cursor->claimed > largest->end - largest->claimed) largest = cursor;
    if (largest == nullptr) return false;
    const uint64_t split = map_.splitPoint(largest->claimed, largest->end);
    if (split == largest->end) return false;
    const size_t first = map_.pieceAt(split);
    run = PieceRun{first, map_.pieceAt(largest->end - 1) + 1 - first};
    largest->end = split;
    largest->cut = true;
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

  bool enlist(CRequestURL* request, Cursor* cursor) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopped_) return false;
    live_.push_back(request);
    cursors_.push_back(cursor);
    return true;
  }

  void delist(CRequestURL* request, Cursor* cursor) {
    std::lock_guard<std::mutex> lock(mutex_);
    live_.erase(std::remove(live_.begin(), live_.end(), request), live_.end());
    cursors_.erase(std::remove(cursors_.begin(), cursors_.end(), cursor), cursors_.end());
  }

  // Writes a chunk where it belongs, up to the range's end as a steal may
  // have moved it; marks the pieces it completes and reports the progress
  // of all connections together. False once the range is done.
  bool store(Cursor& cursor, const char* data, int size) {
    uint64_t at = 0;
    uint64_t bytes = 0;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      const uint64_t room = cursor.end - cursor.claimed;
      bytes = std::min<uint64_t>(static_cast<uint64_t>(size), room);
      // A body past the range asked for is the host's fault, not a steal.
      if (bytes == 0 || (!cursor.cut && bytes < static_cast<uint64_t>(size))) return false;
      at = cursor.claimed;
      cursor.claimed += bytes;
    }
    if (!file_.writeAt(at, data, bytes)) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    cursor.written = at + bytes;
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
    if (receivedBytes_ == 0) changed_.notify_all();
    receivedBytes_ += bytes;
    progressBytes_ = std::min(progressBytes_ + bytes, map_.fileSize());
    if (CUpdateHost* host = currentHost())
      host->reportProgress(static_cast<float>(static_cast<double>(progressBytes_) / map_.fileSize()));
    return bytes == static_cast<uint64_t>(size);
  }

  // Under mutex_: the bytes from the file's start that are with the system,
  // whole pieces and the written parts of the ranges under way (`current`
  // too when it is not listed), end to end.
  void advancePrefix(const Cursor* current) {
    uint64_t prefix = prefix_;
    for (bool grew = true; grew;) {
      grew = false;
      while (prefix < map_.fileSize() && map_.whole(map_.pieceAt(prefix))) {
        const size_t piece = map_.pieceAt(prefix);
        prefix = map_.offsetOf(piece) + map_.lengthOf(piece);
        grew = true;
      }
      for (const Cursor* cursor : cursors_) {
        if (cursor->start <= prefix && cursor->written > prefix) {
          prefix = cursor->written;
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

  RESULT_CODE fetchRun(const PieceRun& run) {
    const uint64_t first = map_.offsetOf(run.first);
    const uint64_t end = map_.endOf(run);
    Cursor cursor{first, first, first, end, run.first};
    const std::string range = std::to_string(first) + "-" + std::to_string(end - 1);
    CRequestURL request(currentHost());
    if (!enlist(&request, &cursor)) return SUCCESS;
    std::string refusal;
    request.setUrl(url_);
    curl_easy_setopt(request.handle(), CURLOPT_RANGE, range.c_str());
    request.setValidator([&](CRequestURL& answer) {
      refusal = rangeProblem(answer, range, end - first);
      return refusal.empty();
    });
    request.setSink([&](const char* data, int size) { return store(cursor, data, size); });
    const CURLcode code = request.perform();
    delist(&request, &cursor);
    return classify(request, code, refusal, cursor, range);
  }

  // One connection from the first byte to the last, written in place as the
  // ranges would have been.
  RESULT_CODE fetchWhole() {
    Cursor cursor{0, 0, 0, map_.fileSize(), 0};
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

  std::mutex mutex_;  // guards everything below, the map, the record and the listed cursors
  std::condition_variable changed_;  // running_ reached 0, or the first bytes came
  std::vector<std::thread> connections_;
  size_t running_ = 0;
  std::deque<PieceRun> runs_;
  std::vector<CRequestURL*> live_;
  std::vector<Cursor*> cursors_;
  bool stopped_ = false;
  RESULT_CODE failure_ = SUCCESS;
  uint64_t progressBytes_ = 0;
  uint64_t receivedBytes_ = 0;
  uint64_t prefix_ = 0;  // the last one reported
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
