// The telemetry reporter (events: Launcher/Base/Event.h). The reporter
// stamps each queued event ("LogVersion", "LogTime", "LogSeq" and the common
// fields) and keeps its compact text until its worker thread sends it: every
// 30 seconds, at once when an event asks for it, and once more when the
// reporter stops. Stopping waits a few seconds at most, also for an endpoint
// that never answers.
//
// Thread-safety: enQueue may be called from any thread. commonFields is
// filled on the main thread before other threads queue events.
// startReporter and stopReporter may be called from any thread but the
// worker itself.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <rapidjson/document.h>

#include "Launcher/Base/Event.h"
#include "Launcher/Diagnostics/RumEndpoint.h"
#include "Util/CancelObj.h"
#include "Util/Singleton.h"

namespace Launcher {

class RumSender;

class LogReporter : public _Util::TSingletone<LogReporter> {
 public:
  // Stamps the event and queues its compact text; with sendNow the next
  // flush happens without waiting for the period.
  static void enQueue(Event& event, bool sendNow);

  // Starts the worker, which takes its endpoint from `endpointSource`; does
  // nothing while a worker runs.
  static void startReporter(RumEndpointSource endpointSource);
  // Makes the worker flush once more and waits for it to end, at most
  // kStopLimit: a post still running then is cut off. A batch the endpoint
  // refused or did not take in time is dropped.
  static void stopReporter();
  static constexpr std::chrono::seconds kStopLimit{3};
  static bool hasWorker();

  std::map<std::string, std::string>& commonFields() { return commonFields_; }

  // The queued event texts, oldest first.
  std::vector<std::string> queuedEvents();

 private:
  friend class _Util::TSingletone<LogReporter>;
  LogReporter() = default;
  // A worker still running at exit ends without its last flush: what that
  // flush needs may already be gone.
  ~LogReporter();

  void stop(bool lastFlush);
  void run(RumEndpointSource endpointSource);
  void flush(RumSender& sender, std::chrono::milliseconds timeout);
  void drainQueue(RumSender& sender);

  std::map<std::string, std::string> commonFields_;
  // Guards queue_ and the worker's wake-up conditions.
  std::mutex mutex_;
  // Wakes the worker (send-now, stop) and tells stop that the worker ended.
  std::condition_variable wake_;
  std::vector<std::string> queue_;
  std::atomic<uint32_t> sequence_{0};
  // Calendar time in seconds; 0 asks for a flush now.
  std::atomic<int64_t> nextFlushTime_{0};

  // Guards starting and stopping the worker.
  std::mutex workerMutex_;
  std::thread worker_;
  std::atomic<bool> stopRequested_{false};
  bool workerDone_ = false;
  // Written before stopRequested_ is raised, read by the worker after it saw it.
  bool lastFlush_ = true;
  std::chrono::steady_clock::time_point stopDeadline_;
  // The worker's posts; stop cancels the one still running at the deadline.
  struct Posts : _Util::CCancelObj::Pool {};
  Posts posts_;
};

}  // namespace Launcher
