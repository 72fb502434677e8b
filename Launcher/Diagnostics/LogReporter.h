// Telemetry events: a JSON object with a class, a name and typed fields under
// "~" ("s@name" strings, "l@name" integers, "j@name" JSON texts). The reporter
// stamps each queued event ("LogVersion", "LogTime", "LogSeq" and the common
// fields) and keeps its compact text until it is sent.
//
// Thread-safety: enQueue may be called from any thread. commonFields is
// filled on the main thread before other threads queue events.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "Util/Singleton.h"

namespace Launcher {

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

  std::map<std::string, std::string>& commonFields() { return commonFields_; }

  // The queued event texts, oldest first.
  std::vector<std::string> queuedEvents();

 private:
  friend class _Util::TSingletone<LogReporter>;
  LogReporter() = default;

  std::map<std::string, std::string> commonFields_;
  std::mutex mutex_;
  std::vector<std::string> queue_;
  std::atomic<uint32_t> sequence_{0};
  std::atomic<int64_t> nextFlushTime_{0};
};

}  // namespace Launcher
