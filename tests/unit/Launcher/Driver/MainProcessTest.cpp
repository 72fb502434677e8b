#include <gtest/gtest.h>

#include <rapidjson/document.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>

#include "Launcher/Diagnostics/Identity.h"
#include "Launcher/Diagnostics/LogReporter.h"
#include "Launcher/Driver/MainProcessWin.h"
#include "Launcher/Transport/ServerList/URLConfig.h"
#include "Launcher/Update/VersionInfo.h"
#include "Launcher/Window/FatalMessage.h"
#include "tests/support/TestDriver.h"
#include "tests/support/TestSupport.h"

using namespace Launcher;

namespace {

// Events queued since the fixture started, parsed.
//
// Drivers here never send telemetry: the server list prepare() loads is
// applied once beforehand with telemetry then switched off, and applying the
// same "rum" url and key again leaves the switch alone. So the reporter that
// initialize starts keeps every event queued and touches no network.
class DriverTest : public testing::Test {
 protected:
  void SetUp() override {
    rumEnabled_ = RumConfig::instance().isEnabled;
    keepTelemetryOff();
    baseline_ = LogReporter::instance().queuedEvents().size();
    Identity::instance().puid.clear();
  }
  void TearDown() override {
    LogReporter::stopReporter();
    RumConfig::instance().isEnabled = rumEnabled_;
    Identity::instance().puid.clear();
  }

  std::vector<rapidjson::Document> newEvents(const char* name) {
    std::vector<rapidjson::Document> out;
    const auto all = LogReporter::instance().queuedEvents();
    for (size_t i = baseline_; i < all.size(); ++i) {
      rapidjson::Document event;
      event.Parse(all[i].c_str());
      if (std::string(event["LogName"].GetString()) == name) out.push_back(std::move(event));
    }
    return out;
  }

  static std::string stringField(const rapidjson::Document& event, const char* member) {
    const auto& value = event["~"][member];
    return value.IsNull() ? "<null>" : value.GetString();
  }

  size_t baseline_ = 0;
  bool rumEnabled_ = false;
};

TEST_F(DriverTest, InitializeTwiceQueuesOneStartEvent) {
  TestDriver driver;
  EXPECT_EQ(driver.initialize(), 0);
  EXPECT_EQ(driver.initialize(), 0);
  EXPECT_EQ(newEvents("launcher.start").size(), 1u);
  EXPECT_EQ(std::count(driver.calls.begin(), driver.calls.end(), "acquireSingleInstance"), 1);
}

TEST_F(DriverTest, ReporterRunsFromInitializeToShutdown) {
  TestDriver driver;
  ASSERT_EQ(driver.initialize(), 0);
  EXPECT_TRUE(LogReporter::hasWorker());
  driver.shutdown();
  EXPECT_FALSE(LogReporter::hasWorker());
  // Nothing was sent: the events stay queued.
  EXPECT_EQ(newEvents("launcher.start").size(), 1u);
  EXPECT_EQ(newEvents("launcher.exit").size(), 1u);
}

// A driver whose window never came up goes without shutdown; its DEVICE
// thread calls into it until it is joined, which must happen while the
// whole object still exists (TSan sees the difference).
TEST_F(DriverTest, WindowsDriverJoinsItsThreadsWithoutShutdown) {
  testing_support::TempDir runtime;
  testing_support::ScopedEnv env("XDG_RUNTIME_DIR", runtime.str());
  {
    CMainProcess_Win driver(nullptr);
    ASSERT_EQ(driver.initialize(), 0);
  }
  EXPECT_EQ(newEvents("DEVICE").size(), 1u);
}

TEST_F(DriverTest, SecondLauncherEndsSilently) {
  TestDriver driver;
  driver.instanceAvailable = false;
  EXPECT_EQ(driver.initialize(), 1);
  EXPECT_TRUE(driver.messages.empty());
  EXPECT_TRUE(newEvents("launcher.start").empty());
}

TEST_F(DriverTest, ConfigurationFailuresShowTheirMessage) {
  const struct {
    RESULT_CODE code;
    const char* message;
  } cases[] = {
      {INVALID_BRAND, "Error|Invalid brand"},
      {INVALID_ENVIRONMENT, "Error|Invalid environment"},
      {FAIL_TO_PARSE_JSON, "Error|Fatal error FAIL_TO_PARSE_JSON"},
      {FAIL_TO_LOAD_URL_CONFIG, "Error|Fatal error FAIL_TO_LOAD_URL_CONFIG"},
  };
  for (const auto& c : cases) {
    TestDriver driver;
    driver.configResult = c.code;
    EXPECT_EQ(driver.initialize(), 1) << c.message;
    EXPECT_EQ(driver.messages, std::vector<std::string>{c.message});
    // prepare remembers its result.
    EXPECT_EQ(driver.prepare(), c.code);
  }
  EXPECT_TRUE(newEvents("launcher.start").empty());
}

TEST_F(DriverTest, HandleResultTable) {
  const struct {
    RESULT_CODE worker;
    RESULT_CODE runApp;
    RESULT_CODE relaunch;
    RESULT_CODE expected;
    std::vector<std::string> calls;
  } cases[] = {
      {SUCCESS, SUCCESS, SUCCESS, SUCCESS, {"runApp"}},
      {SUCCESS, FAIL_TO_RUN_PROCESS, SUCCESS, FAIL_TO_RUN_PROCESS, {"runApp"}},
      {RUNNING_GAME, SUCCESS, SUCCESS, SUCCESS, {"runApp"}},
      {NEED_RERUN, SUCCESS, SUCCESS, RESTART, {"releaseSingleInstance", "relaunchSelf rerun"}},
      {NEED_RERUN, SUCCESS, USERCANCELED, USERCANCELED, {"releaseSingleInstance", "relaunchSelf rerun"}},
      {NEED_RERUN_IN_APPDATA, SUCCESS, SUCCESS, RESTART, {"releaseSingleInstance", "relaunchFromInstance rerun"}},
      {NEED_RERUN_IN_APPDATA, SUCCESS, NOT_EXISTS_RUN_FILE, NOT_EXISTS_RUN_FILE,
       {"releaseSingleInstance", "relaunchFromInstance rerun"}},
      {FAIL_TO_DOWNLOAD, SUCCESS, SUCCESS, FAIL_TO_DOWNLOAD, {}},
      {USERCANCELED, SUCCESS, SUCCESS, USERCANCELED, {}},
      {static_cast<RESULT_CODE>(99), SUCCESS, SUCCESS, static_cast<RESULT_CODE>(99), {}},
  };
  for (const auto& c : cases) {
    TestDriver driver;
    driver.runAppResult = c.runApp;
    driver.relaunchResult = c.relaunch;
    EXPECT_EQ(driver.handleResult(c.worker), c.expected) << resultCodeName(c.worker);
    EXPECT_EQ(driver.calls, c.calls) << resultCodeName(c.worker);
  }
}

TEST_F(DriverTest, ShowFatalTexts) {
  const struct {
    RESULT_CODE code;
    const char* puid;
    std::vector<std::string> messages;
  } cases[] = {
      {SUCCESS, "", {}},
      {USERCANCELED, "abc", {}},
      {RESTART, "", {}},
      {RUNNING_GAME, "", {}},
      {FAIL_TO_DOWNLOAD, "", {"Error|Fatal error FAIL_TO_DOWNLOAD"}},
      {FAIL_TO_DOWNLOAD, "q83vEjRWeJCrze8SNFZ4kA==", {"Error|Fatal error FAIL_TO_DOWNLOAD\nPID: q83vEjRWeJCrze8SNFZ4kA=="}},
      {static_cast<RESULT_CODE>(-5), "", {"Error|Fatal error UnknownValue"}},
      {PROXY_AUTH_REQUIRED, "",
       {"Error|The proxy server of this network asks for a user name and password. "
        "Ask the network's administrator to let the launcher through, or use another network.\n\n"
        "Error code: PROXY_AUTH_REQUIRED"}},
  };
  for (const auto& c : cases) {
    Identity::instance().puid = c.puid;
    TestDriver driver;
    driver.showFatal(c.code);
    EXPECT_EQ(driver.messages, c.messages) << resultCodeName(c.code);
  }
}

// A failure that names a file tells the player in one sentence what is in
// the way and what to do, with the code and the PID below it for support.
TEST_F(DriverTest, FatalTextOfABlockedFile) {
  const NativeString installation = (std::filesystem::path("install") / "").native();
  const NativeString pack = (std::filesystem::path("install") / "Game" / "data" / "pack.bin").native();
  const std::string shown = _Util::toUtf8((std::filesystem::path("Game") / "data" / "pack.bin").native());
  const NativeString outside = (std::filesystem::path("elsewhere") / "pack.bin").native();
  const struct {
    RESULT_CODE result;
    std::optional<BlockedFile> block;
    const char* puid;
    std::string text;
  } cases[] = {
      {FILE_IN_USE, BlockedFile{FILE_IN_USE, pack, {"Vantori.exe"}}, "q83vEjRWeJCrze8SNFZ4kA==",
       shown + " is in use by Vantori.exe. Close it and choose Retry.\n\nError code: FILE_IN_USE\n"
               "PID: q83vEjRWeJCrze8SNFZ4kA=="},
      {FILE_IN_USE, BlockedFile{FILE_IN_USE, pack, {"Vantori.exe", "backup.exe", "scan.exe"}}, "",
       shown + " is in use by Vantori.exe, backup.exe and scan.exe. Close them and choose Retry.\n\n"
               "Error code: FILE_IN_USE"},
      {FILE_IN_USE, BlockedFile{FILE_IN_USE, pack, {}}, "",
       shown + " is in use by another program. Close that program and choose Retry.\n\nError code: FILE_IN_USE"},
      {FILE_ACCESS_DENIED, BlockedFile{FILE_ACCESS_DENIED, pack, {}}, "",
       "The system does not let the launcher change " + shown +
           ". Allow it and choose Retry.\n\nError code: FILE_ACCESS_DENIED"},
      {PATH_TOO_LONG, BlockedFile{PATH_TOO_LONG, outside, {}}, "",
       "The path " + _Util::toUtf8(outside) +
           " is too long for this system. Install the game in a folder with a shorter path.\n\n"
           "Error code: PATH_TOO_LONG"},
      // The Part's text where no file is named.
      {FAIL_TO_DOWNLOAD, BlockedFile{FILE_IN_USE, pack, {}}, "", "Fatal error FAIL_TO_DOWNLOAD"},
      {FILE_IN_USE, std::nullopt, "abc", "Fatal error FILE_IN_USE\nPID: abc"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(fatalText(c.result, c.block, installation, c.puid), c.text) << resultCodeName(c.result);
}

// What the player can clear while the box is up gets Retry: a retry starts
// the update steps again and the run goes on; Cancel ends it as a failure,
// without a second box. Without a display there is no box to answer.
TEST_F(DriverTest, RetryOfABlockedFile) {
  const struct {
    RESULT_CODE worker;
    TestDriver::RetryAnswer answer;
    bool cancelled;
    std::vector<std::string> calls;
  } cases[] = {
      {FILE_IN_USE, TestDriver::RetryAnswer::kRetry, false, {"askRetry", "startUpdateWorker"}},
      {FILE_ACCESS_DENIED, TestDriver::RetryAnswer::kRetry, false, {"askRetry", "startUpdateWorker"}},
      {FILE_IN_USE, TestDriver::RetryAnswer::kCancel, false, {"askRetry", "sendExitEvent FILE_IN_USE", "postClose"}},
      {FILE_IN_USE, TestDriver::RetryAnswer::kNoBox, false,
       {"askRetry", "sendExitEvent FILE_IN_USE", "showFatal FILE_IN_USE", "showMessage", "postClose"}},
      {FILE_IN_USE, TestDriver::RetryAnswer::kRetry, true,
       {"sendExitEvent FILE_IN_USE", "showFatal FILE_IN_USE", "showMessage", "postClose"}},
      {PATH_TOO_LONG, TestDriver::RetryAnswer::kRetry, false,
       {"sendExitEvent PATH_TOO_LONG", "showFatal PATH_TOO_LONG", "showMessage", "postClose"}},
  };
  for (const auto& c : cases) {
    TestDriver driver;
    driver.retryAnswer = c.answer;
    if (c.cancelled) driver.requestCancel();
    driver.setPatchResult(c.worker);
    EXPECT_EQ(driver.calls, c.calls) << resultCodeName(c.worker) << " " << static_cast<int>(c.answer);
  }
}

TEST_F(DriverTest, ResultMessageRunsItsSequenceInOrder) {
  TestDriver driver;
  driver.setPatchResult(FAIL_TO_DOWNLOAD);
  EXPECT_EQ(driver.calls, (std::vector<std::string>{"sendExitEvent FAIL_TO_DOWNLOAD", "showFatal FAIL_TO_DOWNLOAD",
                                                    "showMessage", "postClose"}));
}

TEST_F(DriverTest, ExitEventIsSentOnce) {
  {
    TestDriver driver;
    driver.setPatchResult(FAIL_TO_DOWNLOAD);
    driver.shutdown();
    driver.shutdown();
  }
  const auto exits = newEvents("launcher.exit");
  ASSERT_EQ(exits.size(), 1u);
  EXPECT_EQ(stringField(exits[0], "s@result"), "FAIL_TO_DOWNLOAD");
}

TEST_F(DriverTest, ShutdownReportsCancelOrSuccess) {
  {
    TestDriver cancelled;
    cancelled.requestCancel();
    cancelled.shutdown();
  }
  {
    TestDriver closed;
    closed.shutdown();
  }
  const auto exits = newEvents("launcher.exit");
  ASSERT_EQ(exits.size(), 2u);
  EXPECT_EQ(stringField(exits[0], "s@result"), "USERCANCELED");
  EXPECT_EQ(stringField(exits[1], "s@result"), "SUCCESS");
}

// A cancel while the worker still finishes a component: launcher.exit
// carries the versions the worker left, read after it ended.
TEST_F(DriverTest, CancelledRunReportsTheVersionsTheWorkerLeft) {
  CVersionInfo* game = versionRecord(app_game);
  const std::string before = game->version;
  {
    TestDriver driver;
    driver.requestCancel();
    driver.startWorker([game] {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      game->version = "2.0";
    });
    driver.shutdown();
  }
  const auto exits = newEvents("launcher.exit");
  ASSERT_EQ(exits.size(), 1u);
  EXPECT_EQ(stringField(exits[0], "s@result"), "USERCANCELED");
  EXPECT_EQ(stringField(exits[0], "s@version_app_game"), "2.0");
  game->version = before;
}

TEST_F(DriverTest, DeclinedRelaunchEndsAsUserCanceledWithoutBox) {
  TestDriver driver;
  driver.relaunchResult = USERCANCELED;
  driver.setPatchResult(NEED_RERUN);
  driver.shutdown();
  const auto exits = newEvents("launcher.exit");
  ASSERT_EQ(exits.size(), 1u);
  EXPECT_EQ(stringField(exits[0], "s@result"), "USERCANCELED");
  EXPECT_TRUE(driver.messages.empty());
}

TEST_F(DriverTest, FileErrorsReachTheDriverAfterInitialize) {
  TestDriver driver;
  ASSERT_EQ(driver.initialize(), 0);
  raiseFileError("rename", 5, "Access is denied");
  raiseFileError(nullptr, 5, "ignored");
  raiseFileError("remove", 2, nullptr);
  const auto errors = newEvents("FileError");
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(stringField(errors[0], "s@where"), "rename");
  EXPECT_EQ(errors[0]["~"]["l@code"].GetInt64(), 5);
  EXPECT_EQ(stringField(errors[0], "s@desc"), "Access is denied");
  EXPECT_EQ(stringField(errors[1], "s@desc"), "<null>");
  EXPECT_EQ(std::string(errors[0]["LogClass"].GetString()), "error");
}

TEST_F(DriverTest, CurrentDriverFollowsLifetime) {
  {
    TestDriver driver;
    EXPECT_EQ(currentDriver(), &driver);
  }
  EXPECT_EQ(currentDriver(), nullptr);
}

TEST_F(DriverTest, ReportProgressStopsWaitingProgress) {
  TestDriver driver;
  driver.setWaitingProgress();
  driver.reportProgress(0.25f);
  EXPECT_FALSE(driver.isWaitingProgress());
  EXPECT_EQ(driver.progress, std::vector<float>{0.25f});
}

// A download reports every read; the window gets a message only for what its
// bar can show, and the ends of a phase always.
TEST_F(DriverTest, ReportedProgressReachesTheWindowOncePerShownStep) {
  TestDriver driver;
  for (int read = 0; read <= 200000; ++read) driver.reportProgress(static_cast<float>(read) / 200000);
  ASSERT_FALSE(driver.progress.empty());
  EXPECT_LE(driver.progress.size(), 1001u);
  EXPECT_EQ(driver.progress.back(), 1.0f);
  for (size_t i = 1; i < driver.progress.size(); ++i)
    EXPECT_NE(static_cast<int>(driver.progress[i] * 1000), static_cast<int>(driver.progress[i - 1] * 1000));
  driver.progress.clear();
  driver.reportProgress(0.0f);  // the next phase starts from the beginning
  EXPECT_EQ(driver.progress, std::vector<float>{0.0f});
}

TEST_F(DriverTest, AppEnvironmentAddReplaceRemove) {
  TestDriver driver;
  driver.setAppEnv(NSTR("QZ_ENV_A"), NSTR("1"));
  driver.setAppEnv(NSTR("QZ_ENV_A"), NSTR("2"));
  driver.setAppEnv(NSTR("QZ_ENV_B"), NSTR("x"));
  driver.setAppEnv(NSTR("QZ_ENV_B"), NSTR(""));
  driver.setAppEnv(NSTR("QZ_ENV_C"), NSTR(""));
  EXPECT_EQ(driver.applicationEnvironment(), (std::map<NativeString, NativeString>{{NSTR("QZ_ENV_A"), NSTR("2")}}));
}

class CountingCancel : public _Util::CCancelObj {
 public:
  explicit CountingCancel(Pool* pool) : CCancelObj(pool) { enroll(); }
  ~CountingCancel() override { unregister(); }
  void cancel() override { ++cancels; }
  int cancels = 0;
};

TEST_F(DriverTest, CancelAllReachesRegisteredObjectsOnly) {
  TestDriver driver;
  CountingCancel registered(&driver);
  CountingCancel detached(nullptr);
  driver.cancelAll();
  EXPECT_TRUE(registered.cancelled());
  EXPECT_EQ(registered.cancels, 1);
  EXPECT_FALSE(detached.cancelled());
  EXPECT_EQ(detached.cancels, 0);
  {
    CountingCancel gone(&driver);
  }
  driver.cancelAll();
  EXPECT_EQ(registered.cancels, 2);
}

TEST_F(DriverTest, CancelAllWhileObjectsComeAndGo) {
  TestDriver driver;
  std::atomic<bool> stop{false};
  std::thread churn([&] {
    while (!stop) {
      CountingCancel object(&driver);
    }
  });
  for (int i = 0; i < 2000; ++i) driver.cancelAll();
  stop = true;
  churn.join();
}

TEST_F(DriverTest, MarkUpdatedRecordsComponent) {
  TestDriver driver;
  driver.markUpdated(app_game);
  driver.markUpdated(app_game);
  EXPECT_EQ(driver.updated(), (std::unordered_set<UPDATE>{app_game}));
}

}  // namespace
