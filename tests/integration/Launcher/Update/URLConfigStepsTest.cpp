#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "Launcher/Base/Config.h"
#include "Launcher/Base/StoragePaths.h"
#include "Launcher/Brand/Resources.h"
#include "Launcher/Transport/ServerList/Scramble.h"
#include "Launcher/Transport/ServerList/URLConfig.h"
#include "Launcher/Update/URLConfigSteps.h"
#include "tests/support/Capture.h"
#include "tests/support/DownloadSupport.h"
#include "tests/support/Servers.h"
#include "tests/support/TestDriver.h"
#include "tests/support/TestSupport.h"

using namespace Launcher;
using namespace Launcher::URLConfig;
using namespace testing_support;
namespace fs = std::filesystem;

namespace {

// The brand's settings fill the placeholders of the portal paths and name
// the per-user folder.
void loadBrand() {
  ASSERT_EQ(Config::instance().loadText(readResourceText(RESOURCE_LAUNCHER_CONFIG).c_str()), SUCCESS);
}

// The per-user tree of this process, in a folder of its own: resourceDir()
// is computed once per process.
fs::path userFolder() {
  static TempDir home;
  static const int once = (setEnvironmentVariable("XDG_DATA_HOME", home.str()), 0);
  (void)once;
  return fs::path(resourceDir());
}

// Removes what a test put under the launcher's storage folder, and the folders
// themselves when the test made them.
class StorageCleanup {
 public:
  StorageCleanup() : hadData_(fs::exists(dataDir())), hadConfig_(fs::exists(configDir())) {}
  ~StorageCleanup() {
    std::error_code error;
    fs::remove(fs::path(configDir()) / "url_config.json", error);
    if (!hadConfig_) fs::remove_all(configDir(), error);
    if (!hadData_) fs::remove_all(dataDir(), error);
  }

 private:
  bool hadData_;
  bool hadConfig_;
};

// The portal's answer wins when it parses and names portal hosts; only then is
// it cached, scrambled. A host that answers 2xx with a body ends the loop,
// usable or not; an empty body counts as that host's failure.
TEST(RefreshURLConfig, FirstHostWithABodyDecides) {
  loadBrand();
  StorageCleanup cleanup;
  const fs::path cache = fs::path(configDir()) / "url_config.json";
  const std::string document =
      R"({"scheme_version":"v1.4","urls":{"lorvo":["https://portal.refreshed.example"],)"
      R"("cdn":["https://cdn.refreshed.example/static"]},"time_stamp":"380787695931900"})";
  const std::string noHosts = R"({"scheme_version":"v1.4","time_stamp":"380787695931900"})";
  const struct {
    const char* name;
    std::optional<std::string> answer;  // what the CDN folder serves as the portal
    std::vector<std::string> faults;    // fault-server portals tried before it
    RESULT_CODE expected;
    bool applied;
    bool cached;
  } cases[] = {
      {"empty 200, then a document", document, {"empty"}, SUCCESS, true, true},
      {"document", document, {}, SUCCESS, true, true},
      {"body that does not parse", std::string("{\"urls\":"), {}, SUCCESS, false, false},
      {"document without portal hosts", noHosts, {}, SUCCESS, false, false},
      {"every host fails", {}, {"not-found", "empty"}, FAIL_TO_DOWNLOAD_CONFIG, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CdnFolder folder;
    // nginx ignores the query the launcher appends.
    if (c.answer) folder.publish("v1.4/vks/launcher", *c.answer);
    std::vector<std::string> portals;
    for (const auto& fault : c.faults) portals.push_back(testing_support::fault()["FAULT_URL"] + fault);
    if (c.answer) portals.push_back(folderBase(folder, cdn()["CDN_URL"]));
    portalURLs().clear();
    useHosts("lorvo", portals);
    useCdnHosts({"https://cdn.before.example"});
    TestDriver driver;
    Capture capture;

    EXPECT_STREQ(resultCodeName(refreshURLConfig()), resultCodeName(c.expected));

    const auto tried = triedUrls(capture.logLines());
    ASSERT_EQ(tried.size(), portals.size());
    for (size_t i = 0; i < tried.size(); ++i) {
      const std::string expected = portals[i] + "/v1.4/vks/launcher?clientid=" + Config::instance().clientId + "&";
      EXPECT_EQ(tried[i].substr(0, expected.size()), expected);
    }
    EXPECT_EQ(cdnURLs().known, std::vector<std::string>{c.applied ? "https://cdn.refreshed.example/static"
                                                                  : "https://cdn.before.example"});
    EXPECT_EQ(fs::exists(cache), c.cached);
    if (c.cached) {
      EXPECT_EQ(readFile(cache), scramble(*c.answer));
    }
    fs::remove(cache);
  }
  portalURLs().clear();
  cdnURLs().clear();
}

TEST(FetchRoutes, SavesTheFirstAnswerScrambled) {
  loadBrand();
  const fs::path routes = userFolder() / "routes.json";
  CdnFolder folder;
  const std::string document = R"({"routes":[{"name":"game","url":"https://game.example"}]})";
  folder.publish("v1.5/routes/quill", document);
  portalURLs().clear();
  useHosts("lorvo", {fault()["FAULT_URL"] + "empty", folderBase(folder, cdn()["CDN_URL"])});
  TestDriver driver;
  fetchRoutes();
  EXPECT_EQ(readFile(routes), scramble(document));
  fs::remove_all(userFolder());
  portalURLs().clear();
}

// The window reloads its background only when a new one arrived, not when the
// server answered 304, and not for any other image.
TEST(DownloadInGameImages, BackgroundReloadsOnlyWhenItChanged) {
  loadBrand();
  const fs::path images = userFolder();
  CdnFolder folder;
  folder.publish("Launcher_bg.bmp", "bmp");
  folder.publish("Splash.png", "png");
  useCdnHosts({folderBase(folder, cdn()["CDN_URL"])});
  imageMap() = {{"Launcher_bg.bmp", "/Launcher_bg.bmp?_={{timestamp}}"}, {"Splash.png", "/Splash.png?_={{timestamp}}"}};
  TestDriver driver;
  const struct {
    const char* name;
    std::optional<std::string> deleteFirst;
    size_t backgroundPosts;  // in the whole test so far
  } runs[] = {
      {"first start", {}, 1},
      {"nothing changed", {}, 1},
      {"another image fetched again", "Splash.png", 1},
      {"background fetched again", "Launcher_bg.bmp", 2},
  };
  for (const auto& run : runs) {
    SCOPED_TRACE(run.name);
    if (run.deleteFirst) fs::remove(images / *run.deleteFirst);
    downloadInGameImages();
    EXPECT_EQ(readFile(images / "Launcher_bg.bmp"), "bmp");
    EXPECT_EQ(readFile(images / "Splash.png"), "png");
    EXPECT_EQ(std::count(driver.calls.begin(), driver.calls.end(), "postBackgroundChanged"),
              static_cast<long>(run.backgroundPosts));
  }
  EXPECT_EQ(cdnRequests(folderName(folder) + "/", 8).size(), 8u);
  fs::remove_all(images);
  imageMap().clear();
  cdnURLs().clear();
}

}  // namespace
