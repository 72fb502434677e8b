// The launcher executable as a process: exit codes, the check mode and the
// single-instance rule.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <filesystem>
#include <thread>

#include "TestSupport.h"
#include "Util/NamedMutex.h"
#include "Util/Text.h"

namespace fs = std::filesystem;
using testing_support::runProgram;
using testing_support::TempDir;

namespace {

// The tests hold this name in their own process to stand in for a running launcher. It has to
// match the name the launcher itself takes: otherwise the launched program would not notice the
// held mutex and would go on. The fallback test also builds the lock file's name from it by adding
// ".lock".
const char* kMutexName = "fLauncher made by Qorvath and since 2015";

// Gives a test its own copy of the launcher in a temp folder, with the runtime, data and log
// folders beside it. Files the launcher looks for next to its executable, such as the cached
// server list, can then be planted without touching a real installation.
class EntryPointTest : public testing::Test {
 protected:
  void SetUp() override {
    exe_ = tmp_.path() / "bin" / "launcher.exe";
    fs::create_directories(exe_.parent_path());
    fs::copy_file(LAUNCHER_EXE, exe_);
    fs::create_directories(tmp_.path() / "run");
    // The variable is set in the test process as well as for the child, because NamedMutex::create
    // runs here. Both sides must use the same runtime folder or their locks would never meet.
    setenv("XDG_RUNTIME_DIR", (tmp_.path() / "run").c_str(), 1);
  }
  void TearDown() override { unsetenv("XDG_RUNTIME_DIR"); }

  // Takes the arguments by value so that the executable's path can be put in front as argv[0].
  // Runs in one test share the same folders, so a later run finds the log of the earlier one.
  testing_support::ProcessResult launch(std::vector<std::string> args) {
    args.insert(args.begin(), exe_.string());
    return runProgram(args, {{"XDG_RUNTIME_DIR", (tmp_.path() / "run").string()},
                             {"XDG_DATA_HOME", (tmp_.path() / "data").string()},
                             {"VKS_LOG_LEVEL", "debug"},
                             {"VKS_LOG_PATH", (tmp_.path() / "log").string()}});
  }

  // Reads the log from its beginning, so after two launches the lines of both runs are returned,
  // the older ones first.
  std::vector<std::string> logLines() {
    return testing_support::splitLines(testing_support::readFile(tmp_.path() / "log" / "Output.launcher.log"),
                                       "\r\n");
  }

  TempDir tmp_;
  fs::path exe_;
};

TEST_F(EntryPointTest, CheckModeInAnyPositionPrintsOneJsonLine) {
  // A cached server list without any https CDN host keeps the check off the
  // network: it fails at once with the host loop's own code.
  const std::string cache = R"({"scheme_version":"v1.4","time_stamp":"999999999999999",)"
                            R"("urls":{"lorvo":"https://portal.example","cdn":"http://plain.example"},)"
                            R"("updates":{"app_game":"/game/app_game.json"}})";
  fs::create_directories(tmp_.path() / "bin" / "storage" / ".config");
  std::ofstream(tmp_.path() / "bin" / "storage" / ".config" / "url_config.json") << cache;
  const std::string expected =
      R"({"app_game":{"result":"FAIL_TO_DOWNLOAD","current_version":"","remote_version":"","need_update":false},)"
      R"("result":"FAIL_TO_DOWNLOAD"})";
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"checkUpdateAppGame"}, {"a", "b", "CHECKUPDATEAPPGAME"}, {"rerun", "checkupdateappgame"}}) {
    const auto result = launch(args);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.out, expected);
  }
  // No window, no instance mutex: a held mutex does not matter.
  bool existed = false;
  auto held = _Util::NamedMutex::create(kMutexName, existed);
  ASSERT_TRUE(held && !existed);
  EXPECT_EQ(launch({"checkUpdateAppGame"}).exitCode, 1);
  EXPECT_NE(launch({"checkUpdateAppGame"}).out.find("\"result\""), std::string::npos);
}

// Exit code 2 is how these tests recognise a start that got past the instance lock; a refused
// start ends with 1.
TEST_F(EntryPointTest, WindowedRunReturnsTwoAndLogsBannerFirst) {
  const auto result = launch({});
  EXPECT_EQ(result.exitCode, 2);
  EXPECT_TRUE(result.out.empty());
  const auto lines = logLines();
  ASSERT_FALSE(lines.empty());
  // The banner is a debug line, and launch asks for that log level. It is searched for within the
  // line, so text in front of it is allowed, and the folder must end with a slash.
  EXPECT_NE(lines.front().find("[debug] launcher awake : CI_BUILD_VERSION 0.1.310, LauncherPath : " +
                               (tmp_.path() / "bin").string() + "/"),
            std::string::npos)
      << lines.front();
  // A second run appends, again starting with the banner.
  launch({});
  // Counts over the whole file: one banner would mean that the second run replaced the log, three
  // that a run wrote it twice.
  size_t banners = 0;
  for (const auto& line : logLines()) banners += line.find("launcher awake") != std::string::npos;
  EXPECT_EQ(banners, 2u);
}

TEST_F(EntryPointTest, SecondLauncherExitsWithOneSilently) {
  bool existed = false;
  auto held = _Util::NamedMutex::create(kMutexName, existed);
  ASSERT_TRUE(held && !existed);
  for (const auto& args : std::vector<std::vector<std::string>>{{}, {"x", "rerun"}}) {
    const auto result = launch(args);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_TRUE(result.err.empty()) << result.err;
    EXPECT_TRUE(result.out.empty());
  }
}

TEST_F(EntryPointTest, RerunWaitsForThePreviousLauncher) {
  bool existed = false;
  auto held = _Util::NamedMutex::create(kMutexName, existed);
  ASSERT_TRUE(held && !existed);
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    held.reset();
  });
  const auto result = launch({"Rerun"});
  release.join();
  EXPECT_EQ(result.exitCode, 2);
}

TEST_F(EntryPointTest, RerunGivesUpAfterThreeSeconds) {
  bool existed = false;
  auto held = _Util::NamedMutex::create(kMutexName, existed);
  ASSERT_TRUE(held && !existed);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(launch({"lauhcher_rerun"}).exitCode, 1);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2900));
}

}  // namespace

namespace {

// Each executable is a separate build whose start must fail for its own reason. Standard error is
// compared exactly, so nothing may be printed around the message.
TEST(BrokenBrand, StartStopsWithItsMessage) {
  const struct {
    const char* exe;
    const char* message;
  } cases[] = {
      {LAUNCHER_BAD_BRAND_EXE, "Error: Invalid brand\n"},
      {LAUNCHER_BAD_ENVIRONMENT_EXE, "Error: Invalid environment\n"},
      {LAUNCHER_BAD_JSON_EXE, "Error: Fatal error FAIL_TO_PARSE_JSON\n"},
  };
  for (const auto& c : cases) {
    TempDir tmp;
    const fs::path exe = tmp.path() / "launcher.exe";
    fs::copy_file(c.exe, exe);
    const auto result = runProgram({exe.string()}, {{"XDG_RUNTIME_DIR", tmp.str()},
                                                    {"XDG_DATA_HOME", tmp.str()},
                                                    {"DISPLAY", std::nullopt},
                                                    {"WAYLAND_DISPLAY", std::nullopt}});
    EXPECT_EQ(result.exitCode, 1) << c.exe;
    EXPECT_EQ(result.err, c.message);
    EXPECT_TRUE(result.out.empty());
  }
}

}  // namespace
