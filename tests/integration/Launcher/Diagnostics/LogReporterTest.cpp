#include <gtest/gtest.h>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Launcher/Diagnostics/LogReporter.h"
#include "Launcher/Diagnostics/RumEndpoint.h"
#include "Launcher/Transport/ServerList/URLConfig.h"
#include "tests/support/Collector.h"
#include "tests/support/Servers.h"
#include "tests/support/TestSupport.h"

using namespace Launcher;
using testing_support::Collector;
using testing_support::eventsOf;
using testing_support::loggedLines;
using testing_support::uniqueId;
using namespace std::chrono_literals;

namespace {

const std::string kKey = "TestCollectorKey0123456789abcdefghijklmn";

// A url_config document with only "rum" settings.
std::string rumDocument(const std::string& url, const std::string& key, bool enabled) {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  writer.StartObject();
  writer.Key("rum");
  writer.StartObject();
  writer.Key("is_enable");
  writer.Bool(enabled);
  writer.Key("url");
  writer.String(url.c_str());
  writer.Key("key");
  writer.String(key.c_str());
  writer.EndObject();
  writer.EndObject();
  return buffer.GetString();
}

// Points telemetry at an endpoint the way a server list does.
void pointTelemetryAt(const std::string& url, const std::string& key, bool enabled) {
  rapidjson::Document document;
  document.Parse(rumDocument(url, key, enabled).c_str());
  URLConfig::applyURLConfig(document);
}

void queueTagged(const std::string& tag, bool sendNow) {
  Event event;
  beginEvent(event, "track", "telemetry.test");
  addString(event, "tag", tag.c_str());
  LogReporter::enQueue(event, sendNow);
}

std::string tagOf(const rapidjson::Value& event) {
  const auto fields = event.FindMember("~");
  if (fields == event.MemberEnd() || !fields->value.HasMember("s@tag")) return {};
  return fields->value["s@tag"].GetString();
}

// The tags of a batch's test events, in order, that start with `prefix`.
std::vector<std::string> tagsOf(const Collector::Batch& batch, const std::string& prefix) {
  std::vector<std::string> tags;
  const rapidjson::Document events = eventsOf(batch);
  for (const auto& event : events.GetArray()) {
    const std::string tag = tagOf(event);
    if (tag.rfind(prefix, 0) == 0) tags.push_back(tag);
  }
  return tags;
}

// Waits for a log line written after the first `mark` lines.
bool waitForLogLine(size_t mark, const std::string& line, std::chrono::milliseconds timeout = 10s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  do {
    const auto lines = loggedLines();
    if (std::find(lines.begin() + static_cast<long>(std::min(mark, lines.size())), lines.end(), line) != lines.end())
      return true;
    std::this_thread::sleep_for(10ms);
  } while (std::chrono::steady_clock::now() < deadline);
  return false;
}

// The reporter and RumConfig are process-wide: every test leaves the worker
// stopped and telemetry without an endpoint. Events an earlier test left
// queued may ride along in a later batch, so tests pick theirs by tag.
class TelemetryTest : public testing::Test {
 protected:
  void TearDown() override {
    LogReporter::stopReporter();
    pointTelemetryAt("", "", false);
  }
};

// A fresh process numbers its first event 1, also when it was queued before
// the reporter started.
TEST_F(TelemetryTest, FirstEventOfAProcessIsNumberOne) {
  Collector collector(kKey);
  const auto probe = testing_support::runProgram({TELEMETRY_PROBE_EXE, rumDocument(collector.url(), kKey, true)});
  ASSERT_EQ(probe.exitCode, 0) << probe.err;
  const auto batches = collector.batches();
  ASSERT_EQ(batches.size(), 1u);
  const rapidjson::Document events = eventsOf(batches[0]);
  ASSERT_EQ(events.Size(), 2u);
  EXPECT_STREQ(events[0]["LogName"].GetString(), "probe.first");
  EXPECT_EQ(events[0]["LogSeq"].GetInt64(), 1);
  EXPECT_EQ(events[1]["LogSeq"].GetInt64(), 2);
}

TEST_F(TelemetryTest, EventsFromManyThreadsCarryDistinctNumbers) {
  Collector collector(kKey);
  pointTelemetryAt(collector.url(), kKey, true);
  LogReporter::startReporter(rumEndpoint);
  const std::string tag = uniqueId();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // Some events ask for a flush, so batches leave while others are queued.
    threads.emplace_back([&tag] {
      for (int i = 0; i < 25; ++i) queueTagged(tag, i % 10 == 9);
    });
  }
  for (auto& thread : threads) thread.join();
  LogReporter::stopReporter();

  std::set<int64_t> numbers;
  size_t received = 0;
  for (const auto& batch : collector.batches()) {
    EXPECT_EQ(batch.status, 200);
    const rapidjson::Document events = eventsOf(batch);
    for (const auto& event : events.GetArray()) {
      if (tagOf(event) != tag) continue;
      ++received;
      numbers.insert(event["LogSeq"].GetInt64());
    }
  }
  EXPECT_EQ(received, 100u);
  EXPECT_EQ(numbers.size(), 100u);
}

TEST_F(TelemetryTest, SendNowEventArrivesWithinHalfASecond) {
  Collector collector(kKey);
  pointTelemetryAt(collector.url(), kKey, true);
  LogReporter::startReporter(rumEndpoint);
  const auto queued = std::chrono::steady_clock::now();
  queueTagged(uniqueId(), true);
  ASSERT_TRUE(collector.waitForBatches(1));
  // At most one 400 ms poll, then a post over loopback on a busy machine;
  // without the flag the event would wait for the 30-second period.
  EXPECT_LT(std::chrono::steady_clock::now() - queued, 1s);
}

// Once the endpoint took everything, the last flush has only the marker and
// sends nothing.
TEST_F(TelemetryTest, MarkerOnlyBodyIsNeverPosted) {
  Collector collector(kKey);
  pointTelemetryAt(collector.url(), kKey, true);
  LogReporter::startReporter(rumEndpoint);
  queueTagged(uniqueId(), true);
  ASSERT_TRUE(collector.waitForBatches(1));
  LogReporter::stopReporter();
  const auto batches = collector.batches();
  ASSERT_EQ(batches.size(), 1u);
  EXPECT_TRUE(batches[0].marker);
  EXPECT_FALSE(batches[0].payload.empty());
}

TEST_F(TelemetryTest, EventsOfOneBatchAreJoinedByOneComma) {
  Collector collector(kKey);
  const std::string tag = uniqueId();
  queueTagged(tag + "-first", false);
  queueTagged(tag + "-second", false);
  const std::vector<std::string> pending = LogReporter::instance().queuedEvents();
  ASSERT_GE(pending.size(), 2u);
  ASSERT_NE(pending[pending.size() - 2].find(tag + "-first"), std::string::npos);
  ASSERT_NE(pending.back().find(tag + "-second"), std::string::npos);

  pointTelemetryAt(collector.url(), kKey, true);
  LogReporter::startReporter(rumEndpoint);
  LogReporter::stopReporter();
  const auto batches = collector.batches();
  ASSERT_EQ(batches.size(), 1u);
  EXPECT_TRUE(batches[0].marker);
  std::string joined;
  for (const std::string& text : pending) joined += (joined.empty() ? "" : ",") + text;
  EXPECT_EQ(batches[0].payload, joined);
}

TEST_F(TelemetryTest, NewRevisionTakesThePendingBatchToTheNewEndpoint) {
  Collector first("KeyOfTheFirstCollector");
  Collector second("KeyOfTheSecondCollector");
  first.setFault("500");
  pointTelemetryAt(first.url(), "KeyOfTheFirstCollector", true);
  LogReporter::startReporter(rumEndpoint);
  const std::string tag = uniqueId();
  queueTagged(tag + "-a", true);
  ASSERT_TRUE(first.waitForBatches(1));

  pointTelemetryAt(second.url(), "KeyOfTheSecondCollector", true);
  queueTagged(tag + "-b", true);
  ASSERT_TRUE(second.waitForBatches(1));
  LogReporter::stopReporter();

  EXPECT_EQ(first.batches().size(), 1u);
  const auto batches = second.batches();
  ASSERT_EQ(batches.size(), 1u);
  EXPECT_TRUE(batches[0].keyOk);
  EXPECT_EQ(batches[0].status, 200);
  EXPECT_EQ(tagsOf(batches[0], tag), (std::vector<std::string>{tag + "-a", tag + "-b"}));
}

// Every answer but a 2xx JSON object with "statusCode" leaves the batch in
// memory, with one log line; the next flush sends it again, whole.
TEST_F(TelemetryTest, UnacceptedBatchIsKeptForTheNextFlush) {
  const std::string wrongKey = "WrongKeyWrongKeyWrongKey";
  const struct {
    const char* name;
    const char* fault;
    bool wrongKey;
    int status;
    std::string logged;
  } cases[] = {
      // The request refuses an error page at its first byte.
      {"error status with a body", "500", false, 500, "- failed to perform rum : curl result code 23"},
      {"error status without a body", "500-empty", false, 500, "- failed to perform rum : status code  500"},
      {"200 without statusCode", "no-status", false, 200, R"(empty statusCode : {"status":"ok"})"},
      {"200 that is not JSON", "not-json", false, 200, "fail to parse json"},
      {"wrong key", "ok", true, 403, "- failed to perform rum : curl result code 23"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Collector collector(kKey);
    collector.setFault(c.fault);
    const size_t mark = loggedLines().size();
    pointTelemetryAt(collector.url(), c.wrongKey ? wrongKey : kKey, true);
    LogReporter::startReporter(rumEndpoint);
    const std::string tag = uniqueId();
    queueTagged(tag, true);
    ASSERT_TRUE(collector.waitForBatches(1));
    EXPECT_TRUE(waitForLogLine(mark, c.logged)) << c.logged;

    // Put right; the last flush brings the kept batch.
    collector.setFault("ok");
    pointTelemetryAt(collector.url(), kKey, true);
    LogReporter::stopReporter();
    const auto batches = collector.batches();
    ASSERT_EQ(batches.size(), 2u);
    EXPECT_EQ(batches[0].status, c.status);
    EXPECT_EQ(batches[0].keyOk, !c.wrongKey);
    EXPECT_EQ(batches[1].status, 200);
    EXPECT_TRUE(batches[1].keyOk);
    EXPECT_EQ(batches[1].payload, batches[0].payload);
    EXPECT_EQ(tagsOf(batches[1], tag), std::vector<std::string>{tag});
    EXPECT_TRUE(waitForLogLine(mark, "- success to perform rum : " + collector.url()));
  }
  for (const std::string& line : loggedLines()) {
    EXPECT_EQ(line.find(kKey), std::string::npos) << line;
    EXPECT_EQ(line.find(wrongKey), std::string::npos) << line;
  }
}

// An endpoint that takes the connection and never answers holds neither a
// send-now post nor the last flush longer than the stop limit.
TEST_F(TelemetryTest, StopCutsOffAnEndpointThatNeverAnswers) {
  testing_support::SilentEndpoint silent;
  pointTelemetryAt(silent.url(), kKey, true);
  LogReporter::startReporter(rumEndpoint);
  queueTagged(uniqueId(), true);
  // The send-now post is under way.
  std::this_thread::sleep_for(500ms);
  const auto stopping = std::chrono::steady_clock::now();
  LogReporter::stopReporter();
  EXPECT_LT(std::chrono::steady_clock::now() - stopping, LogReporter::kStopLimit + 2s);
  EXPECT_FALSE(LogReporter::hasWorker());
}

// Paths and system texts may carry bytes that are no UTF-8; the batch must
// still be valid UTF-8, or a strict receiver refuses it and everything
// queued behind it.
TEST_F(TelemetryTest, InvalidUtf8IsReplacedBeforeItLeaves) {
  Collector collector(kKey);
  pointTelemetryAt(collector.url(), kKey, true);
  LogReporter::startReporter(rumEndpoint);
  const std::string tag = uniqueId();
  Event event;
  beginEvent(event, "track", "telemetry.test");
  addString(event, "tag", tag.c_str());
  addString(event, "path", "/home/\xE9t\xE9/caf\xC3\xA9\xFF");
  LogReporter::enQueue(event, true);
  ASSERT_TRUE(collector.waitForBatches(1));
  LogReporter::stopReporter();

  const auto batches = collector.batches();
  ASSERT_EQ(batches.size(), 1u);
  EXPECT_EQ(batches[0].status, 200);
  const rapidjson::Document events = eventsOf(batches[0]);
  bool found = false;
  for (const auto& sent : events.GetArray()) {
    if (tagOf(sent) != tag) continue;
    found = true;
    EXPECT_STREQ(sent["~"]["s@path"].GetString(), "/home/\uFFFDt\uFFFD/caf\u00E9\uFFFD");
  }
  EXPECT_TRUE(found);
}

TEST_F(TelemetryTest, SwitchedOffSendsNothingAndStopsPromptly) {
  Collector collector(kKey);
  pointTelemetryAt(collector.url(), kKey, false);
  LogReporter::startReporter(rumEndpoint);
  queueTagged(uniqueId(), true);
  // Leaves the worker a few polls in which it could send.
  std::this_thread::sleep_for(1s);
  const auto stopping = std::chrono::steady_clock::now();
  LogReporter::stopReporter();
  EXPECT_LT(std::chrono::steady_clock::now() - stopping, 1s);
  EXPECT_FALSE(LogReporter::hasWorker());
  EXPECT_TRUE(collector.batches().empty());
}

}  // namespace
