#include <gtest/gtest.h>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <regex>
#include <string>

#include "Launcher/Diagnostics/LogReporter.h"

using namespace Launcher;

namespace {

std::string compact(const rapidjson::Value& value) {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  value.Accept(writer);
  return buffer.GetString();
}

// What a receiver finds under "~" for each kind of JSON value.
TEST(Event, JsonFieldsByKind) {
  const struct {
    const char* json;
    const char* fields;
  } cases[] = {
      {"-7", R"({"l@v":-7})"},
      {"-9000000000", R"({"l@v":-9000000000})"},
      {"4000000000", R"({"l@v":4000000000})"},
      {"18446744073709551615", R"({"l@v":18446744073709551615})"},
      {"true", R"({"l@v":1})"},
      {"false", R"({"l@v":0})"},
      {R"({"a": [1, "x"]})", R"({"j@v":"{\"a\":[1,\"x\"]}"})"},
      {R"([{"b": 2}, "y", 3])", R"({"j@v":["{\"b\":2}","\"y\"","3"]})"},
      // Kinds a receiver could not type are left out.
      {R"("text")", "null"},
      {"1.5", "null"},
      {"null", "null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    rapidjson::Document value;
    value.Parse(c.json);
    Event event;
    beginEvent(event, "track", "kinds");
    addJsonField(event, "v", value);
    const auto fields = event.FindMember("~");
    EXPECT_EQ(fields == event.MemberEnd() ? "null" : compact(fields->value), c.fields);
  }
}

TEST(Event, FieldAddedTwiceKeepsTheSecondValue) {
  Event event;
  beginEvent(event, "error", "twice");
  addString(event, "file", "first");
  addInteger(event, "count", 1);
  addString(event, "file", nullptr);
  addUnsigned(event, "count", 2);
  addCode(event, static_cast<int32_t>(-5));
  EXPECT_EQ(compact(event), R"({"LogClass":"error","LogName":"twice","~":{"s@file":null,"l@count":2,"l@code":-5}})");
}

// Queuing stamps the event after the caller's members; consecutive events
// carry consecutive numbers.
TEST(Event, QueuingStampsTheEvent) {
  auto& common = LogReporter::instance().commonFields();
  const auto savedCommon = common;
  common["GameCode"] = "AA";
  Event first;
  beginEvent(first, "track", "stamped");
  addString(first, "k", "v");
  LogReporter::enQueue(first, false);
  Event second;
  beginEvent(second, "track", "stamped");
  LogReporter::enQueue(second, false);
  common = savedCommon;

  const auto queued = LogReporter::instance().queuedEvents();
  ASSERT_GE(queued.size(), 2u);
  rapidjson::Document a, b;
  a.Parse(queued[queued.size() - 2].c_str());
  b.Parse(queued.back().c_str());
  EXPECT_EQ(b["LogSeq"].GetInt64(), a["LogSeq"].GetInt64() + 1);
  EXPECT_GE(a["LogSeq"].GetInt64(), 1);
  EXPECT_TRUE(std::regex_match(a["LogTime"].GetString(), std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3})")));
  const std::regex shape(
      R"(\{"LogClass":"track","LogName":"stamped","~":\{"s@k":"v"\},"LogVersion":3,"LogTime":"[^"]+","LogSeq":\d+,.*"GameCode":"AA".*\})");
  EXPECT_TRUE(std::regex_match(queued[queued.size() - 2], shape)) << queued[queued.size() - 2];
}

}  // namespace
