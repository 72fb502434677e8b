#include "Launcher/Diagnostics/LogReporter.h"

#include <chrono>
#include <ctime>
#include <limits>

#include "Launcher/Diagnostics/RumSender.h"
#include "Launcher/Log/Log.h"
#include "Util/Format.h"
#include "Util/JsonText.h"
#include "Util/Text.h"

namespace Launcher {

namespace {

constexpr int64_t kFlushPeriodSeconds = 30;
constexpr std::chrono::milliseconds kPollInterval(400);
constexpr std::chrono::seconds kPostTimeout(30);

int64_t now() { return static_cast<int64_t>(std::time(nullptr)); }

void setMember(Event& event, rapidjson::Value& object, const std::string& name, rapidjson::Value value) {
  auto& allocator = event.GetAllocator();
  auto member = object.FindMember(name.c_str());
  if (member != object.MemberEnd()) {
    member->value = std::move(value);
  } else {
    object.AddMember(rapidjson::Value(name.c_str(), allocator), std::move(value), allocator);
  }
}

}  // namespace

void LogReporter::enQueue(Event& event, bool sendNow) {
  LogReporter& reporter = instance();
  if (!event.IsObject()) return;
  Log("LogReporter::enQueue\r\n%s", _Util::toAnsi(_Util::fromUtf8(_Util::prettyJsonText(event))).c_str());

  setMember(event, event, "LogVersion", rapidjson::Value(3));
  setMember(event, event, "LogTime", rapidjson::Value(_Util::formatTimestamp().c_str(), event.GetAllocator()));
  const uint32_t sequence = reporter.sequence_.fetch_add(1) + 1;
  setMember(event, event, "LogSeq", rapidjson::Value(sequence));
  for (const auto& [name, value] : reporter.commonFields_)
    setMember(event, event, name, rapidjson::Value(value.c_str(), event.GetAllocator()));

  // Paths and system texts may hold any bytes; a receiver refuses a batch
  // that is not UTF-8, and a refused batch is re-sent whole.
  const std::string text = _Util::replaceInvalidUtf8(_Util::compactJsonText(event));
  {
    std::lock_guard<std::mutex> lock(reporter.mutex_);
    reporter.queue_.push_back(text);
    if (sendNow) reporter.nextFlushTime_ = 0;
  }
  if (sendNow) reporter.wake_.notify_all();
}

LogReporter::~LogReporter() { stop(false); }

void LogReporter::startReporter(RumEndpointSource endpointSource) {
  LogReporter& reporter = instance();
  std::lock_guard<std::mutex> lock(reporter.workerMutex_);
  if (reporter.worker_.joinable()) return;
  reporter.stopRequested_ = false;
  reporter.workerDone_ = false;
  reporter.lastFlush_ = true;
  // Set before the thread exists, so that a send-now event queued right
  // after this call is not overtaken by the first period.
  reporter.nextFlushTime_ = now() + kFlushPeriodSeconds;
  reporter.worker_ = std::thread(&LogReporter::run, &reporter, std::move(endpointSource));
}

void LogReporter::stopReporter() { instance().stop(true); }

bool LogReporter::hasWorker() {
  LogReporter& reporter = instance();
  std::lock_guard<std::mutex> lock(reporter.workerMutex_);
  return reporter.worker_.joinable();
}

void LogReporter::stop(bool lastFlush) {
  std::lock_guard<std::mutex> workerLock(workerMutex_);
  if (!worker_.joinable()) return;
  bool ended = false;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    lastFlush_ = lastFlush;
    stopDeadline_ = std::chrono::steady_clock::now() + kStopLimit;
    stopRequested_ = true;
    nextFlushTime_ = 0;
    wake_.notify_all();
    ended = wake_.wait_until(lock, stopDeadline_, [this] { return workerDone_; });
  }
  // An endpoint that takes connections and never answers must not keep the
  // process: past the deadline the running post is cut off.
  if (!ended) posts_.cancelAll();
  worker_.join();
}

void LogReporter::run(RumEndpointSource endpointSource) {
  RumSender sender(std::move(endpointSource), &posts_);
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait_for(lock, kPollInterval, [this] { return stopRequested_ || now() >= nextFlushTime_; });
    }
    if (stopRequested_) break;
    if (now() >= nextFlushTime_) {
      // Moved on before flushing: a send-now request made during the post
      // then still brings the next flush forward.
      nextFlushTime_ = now() + kFlushPeriodSeconds;
      flush(sender, kPostTimeout);
    }
  }
  if (lastFlush_) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(stopDeadline_ - std::chrono::steady_clock::now());
    if (left.count() > 0) flush(sender, left);
  }
  std::lock_guard<std::mutex> lock(mutex_);
  workerDone_ = true;
  wake_.notify_all();
}

void LogReporter::flush(RumSender& sender, std::chrono::milliseconds timeout) {
  sender.refreshEndpoint();
  drainQueue(sender);
  if (sender.hasEndpoint()) sender.postBatch(timeout);
}

void LogReporter::drainQueue(RumSender& sender) {
  // Without an endpoint the events wait here, where tests and later starts
  // still see them.
  if (!sender.hasEndpoint()) return;
  std::vector<std::string> drained;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    drained.swap(queue_);
  }
  for (const std::string& text : drained) sender.append(text);
}

std::vector<std::string> LogReporter::queuedEvents() {
  std::lock_guard<std::mutex> lock(mutex_);
  return queue_;
}

}  // namespace Launcher
