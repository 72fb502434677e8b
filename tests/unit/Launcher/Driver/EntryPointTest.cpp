// The launcher executable as a process: exit codes, the check mode and the
// single-instance rule.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "Util/NamedMutex.h"
#include "Util/Text.h"
#include "tests/support/TestSupport.h"

namespace fs = std::filesystem;
using testing_support::runProgram;
using testing_support::TempDir;

namespace {

const char* kMutexName = "fLauncher made by Qorvath and since 2015";

class EntryPointTest : public testing::Test {
 protected:
  void SetUp() override {
    exe_ = tmp_.path() / "bin" / "launcher.exe";
    fs::create_directories(exe_.parent_path());
    fs::copy_file(LAUNCHER_EXE, exe_);
    fs::create_directories(tmp_.path() / "run");
    setenv("XDG_RUNTIME_DIR", (tmp_.path() / "run").c_str(), 1);
  }
  void TearDown() override { unsetenv("XDG_RUNTIME_DIR"); }

  testing_support::ProcessResult launch(std::vector<std::string> args) {
    args.insert(args.begin(), exe_.string());
    return runProgram(args, {{"XDG_RUNTIME_DIR", (tmp_.path() / "run").string()},
                             {"XDG_DATA_HOME", (tmp_.path() / "data").string()},
                             {"VKS_LOG_LEVEL", "debug"},
                             {"VKS_LOG_PATH", (tmp_.path() / "log").string()}});
  }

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
  std::string failure;
  auto held = _Util::NamedMutex::create(kMutexName, existed, failure);
  ASSERT_TRUE(held && !existed);
  EXPECT_EQ(launch({"checkUpdateAppGame"}).exitCode, 1);
  EXPECT_NE(launch({"checkUpdateAppGame"}).out.find("\"result\""), std::string::npos);
}

TEST_F(EntryPointTest, WindowedRunReturnsTwoAndLogsBannerFirst) {
  const auto result = launch({});
  EXPECT_EQ(result.exitCode, 2);
  EXPECT_TRUE(result.out.empty());
  const auto lines = logLines();
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines.front().find("[debug] launcher awake : CI_BUILD_VERSION 0.1.310, LauncherPath : " +
                               (tmp_.path() / "bin").string() + "/"),
            std::string::npos)
      << lines.front();
  // A second run appends, again starting with the banner.
  launch({});
  size_t banners = 0;
  for (const auto& line : logLines()) banners += line.find("launcher awake") != std::string::npos;
  EXPECT_EQ(banners, 2u);
}

TEST_F(EntryPointTest, SecondLauncherExitsWithOneSilently) {
  bool existed = false;
  std::string failure;
  auto held = _Util::NamedMutex::create(kMutexName, existed, failure);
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
  std::string failure;
  auto held = _Util::NamedMutex::create(kMutexName, existed, failure);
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
  std::string failure;
  auto held = _Util::NamedMutex::create(kMutexName, existed, failure);
  ASSERT_TRUE(held && !existed);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(launch({"lauhcher_rerun"}).exitCode, 1);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2900));
}

// Where the single-instance lock lives for a player whose XDG_RUNTIME_DIR
// cannot be used (inherited through su): the private fallback folder, unless
// someone else prepared it, which is refused with a message.
TEST(InstanceLockFolder, FallbackIsPrivateOrRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the launcher as another user";
  const uid_t player = 65534;
  const fs::path fallback = "/tmp/launcher-" + std::to_string(player);
  const struct {
    const char* name;
    std::function<void()> prepare;
    const char* refusal;  // null: the run goes on
  } cases[] = {
      {"absent", [] {}, nullptr},
      {"made by root",
       [&] { fs::create_directory(fallback); },
       "belongs to another user"},
      {"a link to the player's folder",
       [&] {
         fs::create_directory(fallback.string() + "-target");
         ::chown((fallback.string() + "-target").c_str(), player, player);
         fs::create_directory_symlink(fallback.string() + "-target", fallback);
       },
       "is a symbolic link"},
      {"the player's but open to all",
       [&] {
         fs::create_directory(fallback);
         ::chown(fallback.c_str(), player, player);
         fs::permissions(fallback, fs::perms::all);
       },
       "may be written by other users"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(fallback);
    fs::remove_all(fallback.string() + "-target");
    c.prepare();
    TempDir tmp;
    const fs::path exe = tmp.path() / "bin" / "launcher.exe";
    fs::create_directories(exe.parent_path());
    fs::copy_file(LAUNCHER_EXE, exe);
    // The su case: the runtime folder of the user before.
    fs::create_directories(tmp.path() / "root-runtime");
    fs::permissions(tmp.path() / "root-runtime", fs::perms::owner_all);
    for (const auto& entry : fs::recursive_directory_iterator(tmp.path()))
      if (entry.path().filename() != "root-runtime") ::lchown(entry.path().c_str(), player, player);
    ::chown(tmp.path().c_str(), player, player);

    const auto result = runProgram({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", exe.string()},
                                   {{"XDG_RUNTIME_DIR", (tmp.path() / "root-runtime").string()},
                                    {"XDG_DATA_HOME", (tmp.path() / "data").string()},
                                    {"HOME", tmp.str()},
                                    {"DISPLAY", std::nullopt},
                                    {"WAYLAND_DISPLAY", std::nullopt}});

    if (c.refusal == nullptr) {
      EXPECT_EQ(result.exitCode, 2) << result.err;
      struct stat info;
      ASSERT_EQ(::lstat(fallback.c_str(), &info), 0);
      EXPECT_EQ(info.st_uid, player);
      EXPECT_EQ(info.st_mode & 0777, 0700u);
      EXPECT_TRUE(fs::is_regular_file(fallback / (std::string(kMutexName) + ".lock")));
    } else {
      EXPECT_EQ(result.exitCode, 1);
      EXPECT_NE(result.err.find("Error: Cannot create the single-instance lock: " + fallback.string() + " " +
                                c.refusal),
                std::string::npos)
          << result.err;
      EXPECT_FALSE(fs::exists(fallback / (std::string(kMutexName) + ".lock")));
    }
  }
  fs::remove_all(fallback);
  fs::remove_all(fallback.string() + "-target");
}

}  // namespace

namespace {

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
