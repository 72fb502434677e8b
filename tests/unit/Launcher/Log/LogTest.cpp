#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>

#include "Launcher/Log/Log.h"
#include "tests/support/TestSupport.h"

namespace fs = std::filesystem;
using testing_support::runProgram;
using testing_support::TempDir;

namespace {

const std::regex kLinePattern(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3} \[debug\] (.*))");

TEST(ParseLogLevel, Table) {
  const std::map<std::string, _Util::LogLevel> cases{
      {"debug", _Util::LOG_DEBUG}, {"DEBUG", _Util::LOG_DEBUG}, {"Verbose", _Util::LOG_VERBOSE},
      {"info", _Util::LOG_INFO},   {"eRRor", _Util::LOG_ERROR}, {"Fatal", _Util::LOG_FATAL},
      {"", _Util::LOG_NONE},       {"warning", _Util::LOG_NONE}, {"none", _Util::LOG_NONE},
      {"debug ", _Util::LOG_NONE},
  };
  for (const auto& [name, level] : cases) EXPECT_EQ(Launcher::parseLogLevel(name.c_str()), level) << name;
  EXPECT_EQ(Launcher::parseLogLevel(nullptr), _Util::LOG_NONE);
}

// Runs the probe from a private copy so that the default log folder (the
// storage folder beside the executable) is a temporary one.
class LogFileTest : public testing::Test {
 protected:
  void SetUp() override {
    probe_ = tmp_.path() / "bin" / fs::path(LOG_PROBE_EXE).filename();
    fs::create_directories(probe_.parent_path());
    fs::copy_file(LOG_PROBE_EXE, probe_);
  }

  testing_support::ProcessResult probe(const std::map<std::string, std::optional<std::string>>& env, int threads = 1,
                                       int lines = 3, int length = 10) {
    auto merged = env;
    merged.emplace("VKS_LOG_PATH", std::nullopt);
    merged.emplace("VKS_LOG_LEVEL", std::nullopt);
    return runProgram({probe_.string(), std::to_string(threads), std::to_string(lines), std::to_string(length)},
                      merged);
  }

  fs::path defaultLog() const { return tmp_.path() / "bin" / "storage" / "Output.launcher.log"; }

  TempDir tmp_;
  fs::path probe_;
};

TEST_F(LogFileTest, LevelSwitchesFileOnOrOff) {
  const struct {
    std::optional<std::string> level;
    bool written;
  } cases[] = {{std::nullopt, false}, {"", false}, {"warning", false}, {"debug", true}, {"Fatal", true}, {"INFO", true}};
  for (const auto& c : cases) {
    fs::remove_all(tmp_.path() / "bin" / "storage");
    ASSERT_EQ(probe({{"VKS_LOG_LEVEL", c.level}}).exitCode, 0);
    EXPECT_EQ(fs::exists(defaultLog()), c.written) << c.level.value_or("<unset>");
    if (c.written) {
      // Whatever level switched logging on, lines carry "debug".
      for (const auto& line : testing_support::splitLines(testing_support::readFile(defaultLog()), "\r\n"))
        EXPECT_TRUE(std::regex_match(line, kLinePattern)) << line;
    }
  }
}

TEST_F(LogFileTest, LogPathIsCreatedAndTrailingSeparatorsCollapse) {
  const fs::path nested = tmp_.path() / "a" / "b" / "c";
  ASSERT_EQ(probe({{"VKS_LOG_LEVEL", "debug"}, {"VKS_LOG_PATH", nested.string() + "///"}}).exitCode, 0);
  EXPECT_TRUE(fs::is_regular_file(nested / "Output.launcher.log"));
  EXPECT_FALSE(fs::exists(defaultLog()));
}

TEST_F(LogFileTest, LineFormatAndAppendAcrossRuns) {
  ASSERT_EQ(probe({{"VKS_LOG_LEVEL", "debug"}}, 1, 2, 5).exitCode, 0);
  ASSERT_EQ(probe({{"VKS_LOG_LEVEL", "debug"}}, 1, 1, 5).exitCode, 0);
  const std::string text = testing_support::readFile(defaultLog());
  ASSERT_GE(text.size(), 2u);
  EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
  const auto lines = testing_support::splitLines(text, "\r\n");
  ASSERT_EQ(lines.size(), 3u);
  const char* expected[] = {"t0 n0 aaaaa", "t0 n1 aaaaa", "t0 n0 aaaaa"};
  for (size_t i = 0; i < lines.size(); ++i) {
    std::smatch match;
    ASSERT_TRUE(std::regex_match(lines[i], match, kLinePattern)) << lines[i];
    EXPECT_EQ(match[1].str(), expected[i]);
  }
}

TEST_F(LogFileTest, EmptyMessageWritesNothing) {
  ASSERT_EQ(probe({{"VKS_LOG_LEVEL", "debug"}}, 1, 3, 0).exitCode, 0);
  EXPECT_FALSE(fs::exists(defaultLog()));
}

TEST_F(LogFileTest, UnwritableLogPathDropsLinesQuietly) {
  const fs::path blocker = tmp_.path() / "file";
  { std::ofstream(blocker) << "x"; }
  const auto result = probe({{"VKS_LOG_LEVEL", "debug"}, {"VKS_LOG_PATH", (blocker / "sub").string()}});
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_TRUE(result.err.empty());
}

TEST_F(LogFileTest, ConcurrentLinesNeverInterleave) {
  const int threads = 8, lines = 300, length = 3000;
  ASSERT_EQ(probe({{"VKS_LOG_LEVEL", "debug"}}, threads, lines, length).exitCode, 0);
  const auto written = testing_support::splitLines(testing_support::readFile(defaultLog()), "\r\n");
  ASSERT_EQ(written.size(), static_cast<size_t>(threads * lines));
  const std::regex body(R"(t(\d+) n(\d+) ([a-z])\3*)");
  std::set<std::string> seen;
  for (const auto& line : written) {
    std::smatch match, parts;
    ASSERT_TRUE(std::regex_match(line, match, kLinePattern));
    const std::string message = match[1].str();
    ASSERT_TRUE(std::regex_match(message, parts, body)) << message.substr(0, 80);
    EXPECT_EQ(message.size() - message.find(' ', message.find(' ') + 1) - 1, static_cast<size_t>(length));
    seen.insert(parts[1].str() + ":" + parts[2].str());
  }
  EXPECT_EQ(seen.size(), static_cast<size_t>(threads * lines));
}

TEST(FormatString, NoLengthLimitAndEmptyResult) {
  const std::string big(200000, 'x');
  EXPECT_EQ(_Util::formatString("<%s>", big.c_str()), "<" + big + ">");
  EXPECT_EQ(_Util::formatString("%s", ""), "");
  EXPECT_EQ(_Util::formatString("%d-%s", 42, "a"), "42-a");
  EXPECT_EQ(_Util::formatString(L"%ls=%d", std::wstring(5000, L'w').c_str(), 7), std::wstring(5000, L'w') + L"=7");
}

TEST(FormatTimestamp, IsUtcWithMilliseconds) {
  const std::string stamp = _Util::formatTimestamp();
  ASSERT_TRUE(std::regex_match(stamp, std::regex(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3})"))) << stamp;
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  ASSERT_EQ(std::sscanf(stamp.c_str(), "%d-%d-%dT%d:%d:%d", &year, &month, &day, &hour, &minute, &second), 6);
  using namespace std::chrono;
  const sys_seconds stamped = sys_days{std::chrono::year{year} / month / day} + hours{hour} + minutes{minute} +
                              seconds{second};
  EXPECT_LE(abs(floor<seconds>(system_clock::now()) - stamped), seconds{2}) << stamp;
}

}  // namespace
