// The windowless update check, run as a process against the local CDN.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "tests/support/Servers.h"
#include "tests/support/TestSupport.h"

namespace fs = std::filesystem;
using testing_support::CdnFolder;
using testing_support::runProgram;
using testing_support::TempDir;

namespace {

// An installation whose cached server list names the given CDN base.
class Installation {
 public:
  explicit Installation(const std::string& cdnBase) {
    fs::create_directories(dir_.path() / "storage" / ".config");
    fs::copy_file(LAUNCHER_EXE, dir_.path() / "launcher.exe");
    std::ofstream(dir_.path() / "storage" / ".config" / "url_config.json")
        << R"({"scheme_version":"v1.4","time_stamp":"999999999999999","urls":{"lorvo":"https://127.0.0.1:1",)"
        << R"("cdn":")" << cdnBase << R"("},"updates":{"app_game":"/game/app_game.json?_={{timestamp}}"}})";
  }

  void installGame(const std::string& version) {
    fs::create_directories(dir_.path() / "Game");
    std::ofstream(dir_.path() / "Game" / "app_game_version.json")
        << R"({"update":{"name":"app_game","version":")" << version << R"("}})";
  }

  testing_support::ProcessResult check(const std::string& word = "checkUpdateAppGame") {
    return runProgram({(dir_.path() / "launcher.exe").string(), word},
                      {{"XDG_DATA_HOME", (dir_.path() / "data").string()}, {"DISPLAY", std::nullopt}});
  }

  std::set<std::string> files() const {
    std::set<std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(dir_.path())) out.insert(entry.path().string());
    return out;
  }

 private:
  TempDir dir_;
};

std::string baseOf(const CdnFolder& folder) {
  std::string url = folder.url("");
  url.pop_back();
  return url;
}

TEST(CheckCommand, AnswersFromTheGameManifest) {
  CdnFolder cdn;
  cdn.publish("game/app_game.json", R"({"update":{"name":"app_game","version":"2.0"}})");
  const struct {
    const char* installed;  // null: no game installed
    const char* word;
    std::string out;
    int exitCode;
  } cases[] = {
      {nullptr, "checkUpdateAppGame",
       R"({"app_game":{"result":"SUCCESS","current_version":"","remote_version":"2.0","need_update":true},"result":"SUCCESS"})",
       0},
      {"1.0", "CHECKUPDATEAPPGAME",
       R"({"app_game":{"result":"SUCCESS","current_version":"1.0","remote_version":"2.0","need_update":true},"result":"SUCCESS"})",
       0},
      {"2.0", "checkupdateappgame",
       R"({"app_game":{"result":"SUCCESS","current_version":"2.0","remote_version":"2.0","need_update":false},"result":"SUCCESS"})",
       0},
  };
  for (const auto& c : cases) {
    Installation install(baseOf(cdn));
    if (c.installed != nullptr) install.installGame(c.installed);
    const auto before = install.files();
    const auto result = install.check(c.word);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.exitCode, c.exitCode);
    EXPECT_EQ(install.files(), before);
  }
}

TEST(CheckCommand, UnreachableCdn) {
  Installation install("https://127.0.0.1:1");
  install.installGame("1.0");
  const auto result = install.check();
  EXPECT_EQ(result.out,
            R"({"app_game":{"result":"FAIL_TO_DOWNLOAD_CONFIG","current_version":"1.0","remote_version":"",)"
            R"("need_update":false},"result":"FAIL_TO_DOWNLOAD_CONFIG"})");
  EXPECT_EQ(result.exitCode, 1);
}

}  // namespace
