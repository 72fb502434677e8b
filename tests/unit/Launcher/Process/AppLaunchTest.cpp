#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "Launcher/Base/Config.h"
#include "Launcher/Base/StoragePaths.h"
#include "Launcher/Brand/Resources.h"
#include "Launcher/Diagnostics/RegEditor.h"
#include "Launcher/Driver/MainProcessWin.h"
#include "Launcher/Process/AppLaunch.h"
#include "Launcher/Process/Process.h"
#include "Launcher/Update/UpdateInfo.h"
#include "Util/Environment_posix.h"
#include "tests/support/TestDriver.h"
#include "tests/support/TestSupport.h"

namespace fs = std::filesystem;
using namespace Launcher;
using testing_support::readFile;
using testing_support::TempDir;

namespace {

TEST(WindowsArguments, SplittingTable) {
  const struct {
    const char* parameters;
    std::vector<std::string> arguments;
  } cases[] = {
      {R"(env="live" brand="VANTORI")", {"env=live", "brand=VANTORI"}},
      {R"(brandName="Halvex Demo"  lang="en")", {"brandName=Halvex Demo", "lang=en"}},
      {R"(a\b c\\d)", {R"(a\b)", R"(c\\d)"}},
      {R"("a\"b" "c\\" d)", {R"(a"b)", R"(c\)", "d"}},
      {R"(x\\\"y)", {R"(x\"y)"}},
      {R"("say ""hi""")", {R"(say "hi")"}},
      {"\ttab\targs ", {"tab", "args"}},
      {R"("" x)", {"", "x"}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(splitWindowsArguments(c.parameters), c.arguments) << c.parameters;
}

// A driver that records what it would start.
class LaunchDriver : public TestDriver {
 public:
  RESULT_CODE startAppLoader(const ArgList& arguments) override {
    started = joinArguments(arguments);
    return SUCCESS;
  }
  RESULT_CODE runApp() override { return MainProcess::runApp(); }
  std::string started;
};

TEST(RunApp, ArgumentsAndEnvironmentForTheShippedBrand) {
  Config& config = Config::instance();
  ASSERT_EQ(config.loadText(readResourceText(RESOURCE_LAUNCHER_CONFIG).c_str()), SUCCESS);
  config.language = "de";
  testing_support::ScopedEnv inherited("QZ_ENV_siteId", std::string("stale"));
  LaunchDriver driver;
  driver.setAppEnv("QZ_RUM_CONFIG_JSON", R"({"url":"https://rum.example"})");
  ASSERT_EQ(driver.runApp(), SUCCESS);
  EXPECT_EQ(driver.started, std::string(R"(env="live" brand="VANTORI" clientId="VANTORI" lang="de" )") +
                                R"(brandName="Vantori" pathId="VANTORI" arch=")" + config.arch + "\"");
  // What the loader inherits.
  std::map<std::string, std::string> child;
  for (const std::string& entry : _Util::environmentForChild())
    child[entry.substr(0, entry.find('='))] = entry.substr(entry.find('=') + 1);
  EXPECT_EQ(child.count("QZ_ENV_siteId"), 0u);
  EXPECT_EQ(child["QZ_ENV_lang"], "de");
  EXPECT_EQ(child["QZ_ENV_LAUNCHER_VERSION"], "0.1.310");
  EXPECT_EQ(child["QZ_ENV_LAUNCHER_PATH"], launcherDir());
  EXPECT_EQ(child["QZ_RUM_CONFIG_JSON"], R"({"url":"https://rum.example"})");
  // The C library's environment, which other threads read, stays as it was.
  EXPECT_STREQ(getenv("QZ_ENV_siteId"), "stale");
  EXPECT_EQ(getenv("QZ_ENV_lang"), nullptr);
}

TEST(RunApp, QuotesAndBackslashesInAValueArriveUnchanged) {
  Config& config = Config::instance();
  ASSERT_EQ(config.loadText(readResourceText(RESOURCE_LAUNCHER_CONFIG).c_str()), SUCCESS);
  const std::string name = config.name, tag = config.tag;
  config.name = R"(Say "hi" \)";
  config.tag = R"(C:\Games\)";
  LaunchDriver driver;
  ASSERT_EQ(driver.runApp(), SUCCESS);
  const ArgList arguments = splitWindowsArguments(driver.started);
  EXPECT_NE(std::find(arguments.begin(), arguments.end(), R"(brandName=Say "hi" \)"), arguments.end())
      << driver.started;
  EXPECT_NE(std::find(arguments.begin(), arguments.end(), R"(tags=C:\Games\)"), arguments.end()) << driver.started;
  config.name = name;
  config.tag = tag;
}

TEST(Executables, ArchitectureFromTheHeader) {
  TempDir tmp;
  auto write = [&](const char* name, std::string bytes) {
    std::ofstream(tmp.path() / name, std::ios::binary) << bytes;
    return (tmp.path() / name).string();
  };
  std::string pe32(0x80, '\0'), pe64(0x80, '\0');
  for (std::string* pe : {&pe32, &pe64}) {
    (*pe)[0] = 'M';
    (*pe)[1] = 'Z';
    (*pe)[60] = 0x40;
    pe->replace(0x40, 4, std::string("PE\0\0", 4));
  }
  pe32[0x44] = '\x4c';
  pe32[0x45] = '\x01';
  pe64[0x44] = '\x64';
  pe64[0x45] = '\x86';
  const struct {
    std::string path;
    int32_t architecture;
  } cases[] = {
      {write("pe32.exe", pe32), 1},
      {write("pe64.exe", pe64), 2},
      {write("elf32", std::string("\x7f" "ELF\x01", 5)), 1},
      {"/proc/self/exe", 2},
      {write("text", "#!/bin/sh\n"), 0},
      {write("mz", "MZ"), 0},
      {(tmp.path() / "missing").string(), 0},
  };
  for (const auto& c : cases) EXPECT_EQ(executableArchitecture(c.path), c.architecture) << c.path;
}

// A program that records its arguments and working folder.
std::string recorder(const TempDir& tmp) {
  const fs::path script = tmp.path() / "record.sh";
  std::ofstream(script) << "#!/bin/sh\npwd > \"$OUT\"\nfor a in \"$@\"; do echo \"[$a]\" >> \"$OUT\"; done\n";
  fs::permissions(script, fs::perms::owner_all);
  return script.string();
}

TEST(RunProcess, StartsDetachedWithSplitArguments) {
  TempDir tmp;
  const std::string script = recorder(tmp);
  const fs::path work = tmp.path() / "work dir";
  fs::create_directories(work);
  fs::copy_file(script, work / "record.sh");
  testing_support::ScopedEnv out("OUT", (tmp.path() / "out.txt").string());
  ASSERT_EQ(runProcess(work.string(), "record.sh", R"(brand="A B" x\"y)", ""), SUCCESS);
  for (int i = 0; i < 200 && readFile(tmp.path() / "out.txt").find("[x\"y]") == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(readFile(tmp.path() / "out.txt"), work.string() + "\n[brand=A B]\n[x\"y]\n");
}

TEST(RunProcess, MissingAndUnstartableFiles) {
  TempDir tmp;
  const size_t before = LogReporter::instance().queuedEvents().size();
  EXPECT_EQ(runProcess(tmp.str(), "Halvex.exe", "", ""), NOT_EXISTS_RUN_FILE);
  std::ofstream(tmp.path() / "plain.txt") << "not a program";
  EXPECT_EQ(runProcess(tmp.str(), "plain.txt", "", ""), FAIL_TO_RUN_PROCESS);
  const auto events = LogReporter::instance().queuedEvents();
  ASSERT_EQ(events.size(), before + 2);
  EXPECT_NE(events[before].find(R"("LogName":"runProcess.notexist")"), std::string::npos);
  EXPECT_NE(events[before].find("Halvex.exe"), std::string::npos);
  EXPECT_NE(events[before + 1].find(R"("LogName":"FAIL_TO_RUN_PROCESS")"), std::string::npos);
  EXPECT_NE(events[before + 1].find(R"("l@code":13)"), std::string::npos);
}

TEST(RunningLoader, OnlyThisInstallationCounts) {
  TempDir tmp;
  const fs::path mine = tmp.path() / "Loader";
  const fs::path other = tmp.path() / "Other";
  fs::create_directories(mine);
  fs::create_directories(other);
  fs::copy_file("/bin/sleep", mine / "Halvex.exe");
  EXPECT_FALSE(findRunningAppLoader(mine.string() + "/"));
  ASSERT_EQ(runProcess(mine.string(), "Halvex.exe", "30", ""), SUCCESS);
  bool seen = false;
  for (int i = 0; i < 100 && !(seen = findRunningAppLoader(mine.string() + "/")); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(seen);
  EXPECT_FALSE(findRunningAppLoader(other.string() + "/"));
  std::system(("pkill -f '" + (mine / "Halvex.exe").string() + "'").c_str());
}

TEST(NewInstallMarker, OnlyExactlyOk) {
  Config& config = Config::instance();
  ASSERT_EQ(config.loadText(readResourceText(RESOURCE_LAUNCHER_CONFIG).c_str()), SUCCESS);
  const struct {
    std::string stored;
    bool marked;
  } cases[] = {{"ok", true}, {"OK", false}, {std::string("ok\0", 3), false}, {"", false}};
  EXPECT_FALSE(isNewInstalled());
  for (const auto& c : cases) {
    CRegEditor editor;
    ASSERT_EQ(editor.CreateKey(RegRoot::CURRENT_USER, "Software\\Ostrel\\VANTORI\\VANTORI"), kRegOk);
    ASSERT_EQ(editor.SetValue("new_installed", kRegSz, c.stored), kRegOk);
    editor.Close();
    EXPECT_EQ(isNewInstalled(), c.marked) << c.stored;
  }
}

// The loader checks run against the Loader folder beside the test program.
class LoaderChecks : public testing::Test {
 protected:
  void TearDown() override { fs::remove_all(loaderDir()); }
  testing_support::LauncherDirLock lock_;
};

TEST_F(LoaderChecks, ReasonsAndTheArchitectureMismatch) {
  CMainProcess_Win driver(nullptr);
  CVersionInfo installed(static_cast<UPDATE>(0));
  CUpdateINFO manifest;
  EXPECT_EQ(driver.validateInstalled(app_loader, installed, manifest), "empty version");
  installed.version = "1.0";
  EXPECT_EQ(driver.validateInstalled(app_loader, installed, manifest), "not exists path");
  fs::create_directories(loaderDir());
  EXPECT_EQ(driver.validateInstalled(app_loader, installed, manifest),
            "not exists app loader executable file!(Halvex.exe)");
  EXPECT_EQ(driver.validateInstalled(app_game, installed, manifest), "not exists path");

  fs::copy_file("/proc/self/exe", loaderDir() + "Halvex.exe");
  EXPECT_EQ(driver.validateInstalled(app_loader, installed, manifest), std::nullopt);
  manifest.arch = "x64";
  EXPECT_EQ(driver.validateInstalled(app_loader, installed, manifest), std::nullopt);

  TempDir records;
  installed.filePath = (records.path() / "app_loader_version.json").string();
  std::ofstream(installed.filePath) << "{}";
  manifest.arch = "x86";
  EXPECT_EQ(driver.validateInstalled(app_loader, installed, manifest), "MISMATCH_ARCHITECTURE");
  EXPECT_FALSE(fs::exists(loaderDir()));
  EXPECT_FALSE(fs::exists(installed.filePath));
}

}  // namespace
