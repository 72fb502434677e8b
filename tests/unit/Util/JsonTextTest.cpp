#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "Launcher/Update/UpdateInfo.h"
#include "Launcher/Update/VersionInfo.h"
#include "Util/JsonText.h"
#include "tests/support/TestSupport.h"

using namespace Launcher;

namespace {

// `depth` arrays inside each other, closed or left open.
std::string nested(size_t depth, bool closed) {
  return std::string(depth, '[') + (closed ? std::string(depth, ']') : std::string());
}

std::string nestedObjects(size_t depth) {
  std::string text;
  for (size_t i = 0; i < depth; ++i) text += R"({"a":)";
  return text + "1" + std::string(depth, '}');
}

// Texts and files parse alike: without recursion on the depth (200,000
// levels would take any thread's stack), and a document deeper than the
// limit is no document at all.
TEST(ParseJson, DeepDocumentsAreRefusedWithoutRecursion) {
  const struct {
    const char* what;
    std::string text;
    bool parses;
  } cases[] = {
      {"200,000 open brackets", nested(200000, false), false},
      {"200,000 brackets, closed", nested(200000, true), false},
      {"200,000 objects", nestedObjects(200000), false},
      {"at the limit", nested(_Util::kMaxJsonDepth, true), true},
      {"objects at the limit", nestedObjects(_Util::kMaxJsonDepth), true},
      {"one past the limit", nested(_Util::kMaxJsonDepth + 1, true), false},
      {"deep inside a valid document", R"({"update":{"version":"1"},"x":)" + nested(5000, true) + "}", false},
      {"a document", R"({"update":{"version":"1","list":[1,[2,{"b":null}]]}})", true},
      {"cut short", R"({"update":)", false},
      {"empty", "", false},
      {"trailing text", "{} x", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    rapidjson::Document fromText;
    EXPECT_EQ(_Util::parseJson(c.text.c_str(), fromText), c.parses);
    EXPECT_EQ(fromText.IsNull(), !c.parses);
  }
  rapidjson::Document none;
  EXPECT_FALSE(_Util::parseJson(nullptr, none));
}

// Every document reader goes through the bounded parse: a deep document is
// "not JSON" and changes nothing.
TEST(ParseJson, EveryReaderRefusesADeepDocument) {
  const std::string deep = R"({"update":{"name":"x","version":"9"},"deep":)" + nested(200000, true) + "}";
  testing_support::TempDir dir;
  const std::filesystem::path file = dir.path() / "version.json";
  std::ofstream(file) << deep;
  const _Util::NativeString path = file.native();

  CVersionInfo record(static_cast<UPDATE>(0));
  record.version = "1";
  EXPECT_EQ(record.loadText(deep.c_str()), FAIL_TO_PARSE_JSON);
  EXPECT_EQ(record.loadFile(&path), FAIL_TO_PARSE_JSON);
  EXPECT_EQ(record.version, "1");

  CUpdateINFO manifest;
  EXPECT_EQ(manifest.loadText(deep.c_str()), FAIL_TO_PARSE_JSON);
  EXPECT_TRUE(manifest.version.empty());
}

}  // namespace
