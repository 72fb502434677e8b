#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "Launcher/Update/VersionInfo.h"
#include "tests/support/TestSupport.h"

using namespace Launcher;
using _Util::NativeString;
using testing_support::native;
using testing_support::readFile;
using testing_support::TempDir;

namespace {

// A record that belongs to no component: starts empty, reads nothing.
class Record : public CVersionInfo {
 public:
  Record() : CVersionInfo(static_cast<UPDATE>(0)) {}
};

TEST(JsonMapper, LoadRulesTable) {
  const struct {
    const char* text;
    RESULT_CODE result;
    const char* name;
    const char* version;
  } cases[] = {
      {R"({"update":{"name":"x","version":"2.0"}})", SUCCESS, "x", "2.0"},
      // A number is not a string: the version keeps its earlier value.
      {R"({"update":{"name":"x","version":7}})", SUCCESS, "x", "1.0"},
      {R"({"update":{"version":""}})", SUCCESS, "old", "1.0"},
      {R"({"update":{"version":null,"name":true}})", SUCCESS, "old", "1.0"},
      {R"({"update":["name","x"]})", SUCCESS, "old", "1.0"},
      {R"([{"update":{"name":"x"}}])", SUCCESS, "old", "1.0"},
      {R"({"Update":{"name":"x"}})", SUCCESS, "old", "1.0"},
      {R"({"update":{"name":"a\u0000b"}})", SUCCESS, "a", "1.0"},
      {"", FAIL_TO_PARSE_JSON, "old", "1.0"},
      {R"({"update":{"name":"x")", FAIL_TO_PARSE_JSON, "old", "1.0"},
  };
  for (const auto& c : cases) {
    Record record;
    record.name = "old";
    record.version = "1.0";
    EXPECT_EQ(record.loadText(c.text), c.result) << c.text;
    EXPECT_EQ(record.name, c.name) << c.text;
    EXPECT_EQ(record.version, c.version) << c.text;
  }
}

TEST(JsonMapper, LaterLoadsLayerKeyByKey) {
  Record record;
  ASSERT_EQ(record.loadText(R"({"update":{"name":"a","version":"1","arch":"x64"}})"), SUCCESS);
  ASSERT_EQ(record.loadText(R"({"update":{"version":"2"}})"), SUCCESS);
  EXPECT_EQ(record.name, "a");
  EXPECT_EQ(record.version, "2");
  EXPECT_EQ(record.arch, "x64");
  record.clear();
  EXPECT_EQ(record.name + record.version + record.arch + record.path, "");
}

TEST(JsonMapper, EmptyProviderIsInvalid) {
  Record record;
  record.version = "1";
  EXPECT_EQ(record.fill(nullptr), INVALID_PARAM);
  EXPECT_EQ(record.version, "1");
  EXPECT_EQ(record.fill([](const char* section, const char* key) {
    return std::string(section) + "." + key;
  }),
            SUCCESS);
  EXPECT_EQ(record.version, "update.version");
}

TEST(JsonMapper, LoadFileFailuresChangeNothing) {
  TempDir tmp;
  const NativeString empty = (tmp.path() / "empty.json").native();
  std::ofstream(std::filesystem::path(empty)).close();
  const NativeString missing = (tmp.path() / "missing.json").native();
  Record record;
  record.version = "1";
  EXPECT_EQ(record.loadFile(nullptr), FAIL_TO_PARSE_JSON);
  EXPECT_EQ(record.loadFile(&empty), FAIL_TO_PARSE_JSON);
  EXPECT_EQ(record.loadFile(&missing), FAIL_TO_PARSE_JSON);
  const NativeString folder = tmp.path().native();
  EXPECT_EQ(record.loadFile(&folder), FAIL_TO_PARSE_JSON);
  EXPECT_EQ(record.version, "1");
  EXPECT_EQ(record.filePath, folder);
}

TEST(JsonMapper, SaveWritesNonEmptyMembersWithFourSpaces) {
  TempDir tmp;
  const NativeString file = (tmp.path() / "new" / "dir" / "record.json").native();
  Record record;
  record.name = "launcher";
  record.version = "1.2";
  ASSERT_EQ(record.save(file), SUCCESS);
  EXPECT_EQ(readFile(file),
            "{\n"
            "    \"update\": {\n"
            "        \"name\": \"launcher\",\n"
            "        \"version\": \"1.2\"\n"
            "    }\n"
            "}");
  // Round trip.
  Record back;
  ASSERT_EQ(back.loadFile(&file), SUCCESS);
  EXPECT_EQ(back.name, "launcher");
  EXPECT_EQ(back.version, "1.2");
  EXPECT_EQ(back.path, "");

  Record empty;
  ASSERT_EQ(empty.save(file), SUCCESS);
  EXPECT_EQ(readFile(file), "{}");
}

TEST(JsonMapper, SaveFailures) {
  TempDir tmp;
  const NativeString blocker = (tmp.path() / "file").native();
  std::ofstream(std::filesystem::path(blocker)) << "x";
  Record record;
  record.name = "n";
  EXPECT_EQ(record.save(blocker + native("/under/record.json")), FAIL_TO_WRITE_FILE);
  EXPECT_EQ(record.save(native("/a")), FAIL_TO_WRITE_FILE);
  EXPECT_EQ(record.save(NativeString()), FAIL_TO_WRITE_FILE);
}

TEST(JsonMapper, WriteFileRules) {
  TempDir tmp;
  const NativeString file = (tmp.path() / "a" / "b" / "f.txt").native();
  EXPECT_TRUE(CJsonMapper::writeFile("abc", 3, file));
  EXPECT_EQ(readFile(file), "abc");
  // A refused write leaves the file as it was.
  EXPECT_FALSE(CJsonMapper::writeFile("abc", 0, file));
  EXPECT_EQ(readFile(file), "abc");
  EXPECT_FALSE(CJsonMapper::writeFile(nullptr, 3, file));
  EXPECT_FALSE(CJsonMapper::writeFile("abc", 3, native("/ab")));
}

}  // namespace
