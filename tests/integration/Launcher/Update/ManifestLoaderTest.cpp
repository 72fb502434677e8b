// Manifests fetched from the local CDN over a host list.
#include <gtest/gtest.h>

#include <rapidjson/document.h>

#include <algorithm>
#include <future>

#include "Launcher/Diagnostics/LogReporter.h"
#include "Launcher/Transport/ServerList/URLConfig.h"
#include "Launcher/Update/ManifestLoader.h"
#include "Launcher/Update/ManifestTrust.h"
#include "tests/support/Servers.h"
#include "tests/support/TestHost.h"

using namespace Launcher;
using testing_support::CdnFolder;
using testing_support::fault;
using testing_support::loggedLines;
using testing_support::uniqueId;

namespace {

// The CDN folder as a host base: the manifest path is appended to it.
std::string baseOf(const CdnFolder& folder) {
  std::string url = folder.url("");
  url.pop_back();
  return url;
}

std::vector<std::string> eventsNamed(const char* name, size_t since) {
  std::vector<std::string> out;
  const auto all = LogReporter::instance().queuedEvents();
  for (size_t i = since; i < all.size(); ++i) {
    rapidjson::Document event;
    event.Parse(all[i].c_str());
    if (std::string(event["LogName"].GetString()) == name) out.push_back(all[i]);
  }
  return out;
}

class ManifestTest : public testing::Test {
 protected:
  void SetUp() override {
    UpdateJSONs::instance().appGamePath = "/updates/game/app_game.json?_=1";
    since_ = LogReporter::instance().queuedEvents().size();
  }
  size_t since_ = 0;
};

TEST_F(ManifestTest, HostsThatServeNoValidManifestAreSkipped) {
  CdnFolder good;
  good.publish("updates/game/app_game.json",
               R"({"update":{"name":"APP_GAME","version":"2.0","path":"{{currentPath}}/{{version}}/",)"
               R"("full":{"file":"full.zip","size":10}}})");
  CdnFolder other;
  other.publish("updates/game/app_game.json", R"({"update":{"name":"app_loader","version":"9"}})");

  URLConfig::TFallbacks<std::string> hosts;
  hosts.add(fault()["FAULT_URL"] + "html-error", false);
  hosts.add(baseOf(other), false);
  hosts.add(baseOf(good), false);
  CUpdateINFO info;
  ASSERT_EQ(info.loadRemote(hosts, app_game), SUCCESS);
  EXPECT_EQ(info.version, "2.0");
  EXPECT_EQ(info.currentPath, "/updates/game");
  EXPECT_EQ(info.full.url, "/updates/game/2.0/full.zip");
  EXPECT_EQ(info.full.size, 10u);
  // The packages are asked where the manifest came from.
  EXPECT_EQ(info.preferredHost, baseOf(good));

  const auto parseErrors = eventsNamed("loadRemote.parseError", since_);
  ASSERT_EQ(parseErrors.size(), 1u);
  EXPECT_NE(parseErrors[0].find(R"("s@ret":"FAIL_TO_PARSE_JSON")"), std::string::npos);
  EXPECT_NE(parseErrors[0].find(R"("s@update_type":"app_game")"), std::string::npos);
  const auto mismatches = eventsNamed("loadRemote.version_name_mismatch", since_);
  ASSERT_EQ(mismatches.size(), 1u);
  EXPECT_NE(mismatches[0].find(R"("s@update_type.remote":"app_loader")"), std::string::npos);
}

TEST_F(ManifestTest, EveryHostFailingGivesTheLastCode) {
  CdnFolder empty;
  URLConfig::TFallbacks<std::string> hosts;
  hosts.add(fault()["FAULT_URL"] + "html-error", false);
  hosts.add(baseOf(empty), false);
  CUpdateINFO info;
  EXPECT_EQ(info.loadRemote(hosts, app_game), FAIL_TO_DOWNLOAD_CONFIG);
  URLConfig::TFallbacks<std::string> none;
  EXPECT_EQ(info.loadRemote(none, static_cast<UPDATE>(0)), INVALID_PARAM_TARGET);
}

TEST_F(ManifestTest, AsyncLoaderUsesACopyOfTheCdnList) {
  CdnFolder good;
  good.publish("updates/game/app_game.json", R"({"update":{"name":"app_game","version":"3.1"}})");
  URLConfig::cdnURLs().clear();
  URLConfig::cdnURLs().add(baseOf(good), false);

  _UpdateLoader::Async* loader = manifestLoader(app_game);
  ASSERT_TRUE(loader->start());
  ASSERT_TRUE(loader->start());
  EXPECT_EQ(loader->wait(), SUCCESS);
  EXPECT_EQ(loader->info.version, "3.1");
  // The process-wide list was not moved by the loader.
  EXPECT_EQ(URLConfig::cdnURLs().current, "");
  clearManifestLoaders();
  URLConfig::cdnURLs().clear();
}

// A refused signature ends the run, whose cancelAll then cuts the other
// manifests' signature fetches short: such a fetch is logged as cancelled and
// raises no refusal of its own. A signature the host fails to serve is still
// a refusal.
TEST_F(ManifestTest, ACancelledSignatureFetchIsNoRefusal) {
  TestHost host;
  CdnFolder folder;
  const std::string unsigned_ = folder.publish("app_loader.json", "{}");
  const std::string stalled = fault()["FAULT_URL"] + "stall/0/" + uniqueId() + "-app_game.json";
  const size_t logBefore = loggedLines().size();
  auto cancelled = std::async(std::launch::async, [&] {
    uint64_t signedAt = 0;
    return verifyManifestSignature(app_game, "{}", stalled.c_str(), "/app_game.json", signedAt);
  });
  ASSERT_TRUE(testing_support::waitForFaultLog("stalled " + stalled.substr(fault()["FAULT_URL"].size() - 1) + ".sig"));

  uint64_t signedAt = 0;
  EXPECT_EQ(verifyManifestSignature(app_loader, "{}", unsigned_.c_str(), "/app_loader.json", signedAt),
            FAIL_TO_LOAD_REMOTE_VERSION);
  host.cancelAll();
  EXPECT_EQ(cancelled.get(), USERCANCELED);

  const auto refusals = eventsNamed("loadRemote.signatureRefused", since_);
  ASSERT_EQ(refusals.size(), 1u);
  rapidjson::Document refusal;
  refusal.Parse(refusals[0].c_str());
  EXPECT_STREQ(refusal["~"]["s@update_type"].GetString(), "app_loader");
  EXPECT_STREQ(refusal["~"]["s@reason"].GetString(), "no signature served");
  const auto lines = loggedLines();
  const std::vector<std::string> logged(lines.begin() + static_cast<long>(logBefore), lines.end());
  const auto said = [&logged](const std::string& text) {
    return std::any_of(logged.begin(), logged.end(),
                       [&text](const std::string& line) { return line.find(text) != std::string::npos; });
  };
  EXPECT_TRUE(said("fetch cancelled " + stalled + ".sig"));
  EXPECT_TRUE(said("signature fetch of manifest " + stalled + " of app_game cancelled"));
  EXPECT_FALSE(said("refuse manifest " + stalled));
  EXPECT_TRUE(said("refuse manifest " + unsigned_ + " of app_loader : no signature served"));
}

}  // namespace
