// Telemetry events: a JSON object with a class, a name and typed fields under
// "~" ("s@name" strings, "l@name" integers, "j@name" JSON texts). The reporter
// stamps each queued event ("LogVersion", "LogTime", "LogSeq" and the common
// fields) and keeps its compact text until its worker thread sends it: every
// 30 seconds, within one 400 ms poll when an event asks for it, and once more
// when the reporter stops.
//
// Thread-safety: enQueue may be called from any thread. commonFields is
// filled on the main thread before other threads queue events.
// startReporter and stopReporter may be called from any thread but the
// worker itself.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <rapidjson/document.h>

#include "Launcher/Diagnostics/RumEndpoint.h"
#include "Util/Singleton.h"

namespace Launcher {

class RumSender;

using Event = rapidjson::Document;

void beginEvent(Event& event, const char* logClass, const char* logName);
// The member "<type>@<name>" inside "~", created as null when missing.
rapidjson::Value& eventField(Event& event, const char* type, const char* name);
void addString(Event& event, const char* name, const char* text);
void addInteger(Event& event, const char* name, int64_t value);
void addUnsigned(Event& event, const char* name, uint64_t value);
void addCode(Event& event, int32_t code);
void addCode(Event& event, uint32_t code);
void addJsonField(Event& event, const char* name, const rapidjson::Value& value);

class LogReporter : public _Util::TSingletone<LogReporter> {
 public:
  // Stamps the event and queues its compact text; with sendNow the next
  // flush happens without waiting for the period.
  static void enQueue(Event& event, bool sendNow);

  // Starts the worker, which takes its endpoint from `endpointSource`; does
  // nothing while a worker runs.
  static void startReporter(RumEndpointSource endpointSource);
  // Makes the worker flush once more and waits for it to end, within one
  // poll plus that flush. A batch the endpoint refused then is dropped.
  static void stopReporter();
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
  void flush(RumSender& sender);
  void drainQueue(RumSender& sender);

  std::map<std::string, std::string> commonFields_;
  std::mutex mutex_;
  std::vector<std::string> queue_;
  std::atomic<uint32_t> sequence_{0};
  // Calendar time in seconds; 0 asks for a flush at the next poll.
  std::atomic<int64_t> nextFlushTime_{0};

  // Guards starting and stopping the worker.
  std::mutex workerMutex_;
  std::thread worker_;
  std::atomic<bool> stopRequested_{false};
  // Written before stopRequested_ is raised, read by the worker after it saw it.
  bool lastFlush_ = true;
};

}  // namespace Launcher
