// A host that keeps its connections open but sends next to nothing: every
// kind of transfer gives it up at the low-speed limit, counts it as a failed
// attempt and finishes on the next host, a download from where the stalled
// host left the ".part" file; while it waits, the update host hears so (the
// splash's busy dots). Later requests try the stalled host last.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Launcher/Transport/Download/CachedDownload.h"
#include "Launcher/Transport/Download/Download.h"
#include "Launcher/Transport/Http/FetchText.h"
#include "tests/support/Capture.h"
#include "tests/support/DownloadSupport.h"
#include "tests/support/Servers.h"
#include "tests/support/TestHost.h"
#include "tests/support/TestSupport.h"

using namespace Launcher;
using namespace testing_support;
namespace fs = std::filesystem;

namespace {

const std::string kPackage = pattern(300000);
const std::string kDocument = R"({"update":{"name":"app_game","version":"1.0"}})";
constexpr size_t kFastBytes = 100000;

// The offset a "bytes=N-" range starts at, or -1 for anything else.
long long rangeStart(const std::string& range) {
  if (range.rfind("bytes=", 0) != 0 || range.back() != '-') return -1;
  return std::stoll(range.substr(6, range.size() - 7));
}

TEST(StalledHost, TheNextHostFinishesEveryTransfer) {
  const ScopedTransferSettings quick(quickGiveUp());
  CdnFolder folder;
  folder.publish("pkg.bin", kPackage);
  folder.publish("doc.json", kDocument);
  folder.publish("img.png", "png");
  const std::string nginx = folderBase(folder, cdn()["CDN_URL"]);
  TempDir dir;

  const struct {
    const char* what;
    const char* path;  // on every host
    size_t fast;       // bytes the stalled host sends at once
    int milliseconds;  // and then one every this long
    std::function<RESULT_CODE()> act;
    std::function<void()> check;  // what landed, and what nginx was asked
  } cases[] = {
      {"a text answer", "/doc.json", 0, 500,
       [] {
         std::string body;
         const RESULT_CODE result = URLConfig::fetchWithFallbacks(
             URLConfig::cdnURLs(), "/doc.json", [&body](const char* url) {
               return fetchText(url, 30, [&body](const char* text, const char*) {
                 body = text;
                 return SUCCESS;
               });
             });
         EXPECT_EQ(body, kDocument);
         return result;
       },
       nullptr},
      {"a package from its start", "/pkg.bin", 0, 60000,
       [&] { return downloadItem({"/pkg.bin", kPackage.size()}, (dir.path() / "a.bin").native(), true); },
       [&] {
         EXPECT_EQ(readFile(dir.path() / "a.bin"), kPackage);
         const auto requests = cdnRequests(folderName(folder) + "/pkg.bin", 1);
         ASSERT_EQ(requests.size(), 1u);
         EXPECT_EQ(requests[0].range, "-");
       }},
      {"a package the stalled host sent the first part of", "/pkg.bin", kFastBytes, 500,
       [&] { return downloadItem({"/pkg.bin", kPackage.size()}, (dir.path() / "b.bin").native(), true); },
       [&] {
         EXPECT_EQ(readFile(dir.path() / "b.bin"), kPackage);
         // nginx's request is the second of the folder's package.
         const auto requests = cdnRequests(folderName(folder) + "/pkg.bin", 2);
         ASSERT_EQ(requests.size(), 2u);
         EXPECT_EQ(requests[1].status, 206);
         EXPECT_GE(rangeStart(requests[1].range), static_cast<long long>(kFastBytes)) << requests[1].range;
         EXPECT_EQ(requests[1].bytes, static_cast<long long>(kPackage.size()) - rangeStart(requests[1].range));
       }},
      {"an in-game image", "/img.png", 0, 60000,
       [&] { return downloadCached("/img.png", (dir.path() / "img.png").native()); },
       [&] { EXPECT_EQ(readFile(dir.path() / "img.png"), "png"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    forgetStalledHosts();
    const std::string stalled = dripBase(folder, c.fast, c.milliseconds);
    useCdnHosts({stalled, nginx});
    TestHost host;
    Capture capture;
    const auto started = std::chrono::steady_clock::now();

    EXPECT_STREQ(resultCodeName(c.act()), "SUCCESS");

    // The shortened limit ended it, far sooner than the default one would.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(25));
    EXPECT_EQ(triedUrls(capture.logLines()), (std::vector<std::string>{stalled + c.path, nginx + c.path}));
    const std::vector<bool> waiting = host.waitingReports();
    ASSERT_GE(waiting.size(), 2u);
    EXPECT_TRUE(waiting.front());
    EXPECT_FALSE(waiting.back());
    if (c.check) c.check();
  }
}

// Once a host stalled, later requests start with the others, and come back
// to it only when the others fail.
TEST(StalledHost, IsTriedLastForTheRestOfTheRun) {
  const ScopedTransferSettings quick(quickGiveUp());
  CdnFolder folder;
  folder.publish("doc.json", kDocument);
  const std::string stalled = dripBase(folder, 0);
  const std::string nginx = folderBase(folder, cdn()["CDN_URL"]);
  const std::string missing = nginx + "-missing";
  TestHost host;
  const auto fetch = [] {
    return URLConfig::fetchWithFallbacks(URLConfig::cdnURLs(), "/doc.json", [](const char* url) {
      return fetchText(url, 30, [](const char*, const char*) { return SUCCESS; });
    });
  };
  useCdnHosts({stalled, nginx});
  ASSERT_EQ(fetch(), SUCCESS);

  Capture capture;
  EXPECT_EQ(fetch(), SUCCESS);
  useCdnHosts({stalled, missing});
  EXPECT_EQ(fetch(), FAIL_TO_DOWNLOAD_CONFIG);
  EXPECT_EQ(triedUrls(capture.logLines()),
            (std::vector<std::string>{nginx + "/doc.json", missing + "/doc.json", stalled + "/doc.json"}));
  EXPECT_TRUE(capture.logged("passing over " + stalled + "/doc.json for now : it stalled before"));
}

}  // namespace
