// The built launcher.exe as a player runs it: content published with
// launcher-publish, served by the local nginx, installed into a fresh folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "EndToEndFixture.h"

namespace fs = std::filesystem;
using testing_support::EndToEnd;
using testing_support::manifestPath;
using testing_support::readFile;

namespace {

TEST_F(EndToEnd, FreshInstallThenNothingThenAPatch) {
  publishAll("1.0");
  size_t mark = logLines();
  auto result = launch();
  EXPECT_EQ(result.exitCode, 2) << result.err;
  EXPECT_EQ(version(install() / "storage" / "app_loader_version.json"), "1.0");
  EXPECT_EQ(version(install() / "storage" / "app_components_version.json"), "1.0");
  EXPECT_EQ(version(install() / "storage" / "app_modules_version.json"), "1.0");
  EXPECT_EQ(version(install() / "Game" / "app_game_version.json"), "1.0");
  EXPECT_EQ(readFile(install() / "Game" / "version.txt"), "app_game 1.0\n");
  EXPECT_EQ(downloadsSince(mark).size(), 4u);

  const std::string record = launchRecord();
  EXPECT_NE(record.find("cwd " + (install() / "Loader").string() + "\n"), std::string::npos) << record;
  for (const char* line : {"arg env=live\n", "arg brand=VANTORI\n", "arg clientId=VANTORI\n", "arg pathId=VANTORI\n",
                           "env QZ_ENV_LAUNCHER_VERSION=0.1.310\n", "env QZ_ENV_brandName=Vantori\n"})
    EXPECT_NE(record.find(line), std::string::npos) << line;
  EXPECT_TRUE(std::regex_search(record, std::regex("env QZ_RUM_PUID=[A-Za-z0-9+/]{22}==\n")));

  // Nothing new: only manifests travel.
  fs::remove(install() / "Loader" / "launch-record.txt");
  mark = logLines();
  result = launch();
  EXPECT_EQ(result.exitCode, 2);
  EXPECT_TRUE(downloadsSince(mark).empty());
  EXPECT_FALSE(launchRecord().empty());

  // The next game version arrives as a patch.
  publish("app_game", "1.1");
  mark = logLines();
  result = launch();
  EXPECT_EQ(result.exitCode, 2);
  EXPECT_EQ(version(install() / "Game" / "app_game_version.json"), "1.1");
  EXPECT_EQ(readFile(install() / "Game" / "version.txt"), "app_game 1.1\n");
  const auto fetched = downloadsSince(mark);
  ASSERT_EQ(fetched.size(), 1u);
  EXPECT_NE(fetched[0].find("from-1.0.rtp"), std::string::npos) << fetched[0];
}

TEST_F(EndToEnd, BrokenManifestEverywhereShowsTheFatalError) {
  publishAll("1.0");
  std::ofstream(cdnRoot().string() + manifestPath("app_components")) << "<html>maintenance</html>";
  const auto result = launch();
  EXPECT_EQ(result.exitCode, 2);
  EXPECT_TRUE(std::regex_search(result.err, std::regex("Error: Fatal error FAIL_TO_PARSE_JSON\nPID: \\S{24}\n")))
      << result.err;
  EXPECT_FALSE(fs::exists(install() / "Loader" / "launch-record.txt"));
}

}  // namespace
