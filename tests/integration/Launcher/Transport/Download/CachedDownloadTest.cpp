#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "Launcher/Transport/Download/CachedDownload.h"
#include "tests/support/Capture.h"
#include "tests/support/DownloadSupport.h"
#include "tests/support/Servers.h"
#include "tests/support/TestHost.h"
#include "tests/support/TestSupport.h"

using namespace Launcher;
using namespace testing_support;
namespace fs = std::filesystem;

namespace {

// One image fetched again and again as the launcher does at every start: the
// ".cache" record turns a repeat into a 304 while it still speaks for the
// file beside it.
TEST(DownloadCached, IfModifiedSinceOnlyWhileTheRecordHolds) {
  CdnFolder folder;
  folder.publish("image.png", "png-1");
  TempDir dir;
  // The image folder does not exist yet: the download makes it.
  const fs::path destination = dir.path() / "images" / "image.png";
  const fs::path record = dir.path() / "images" / "image.png.cache";
  const fs::path part = dir.path() / "images" / "image.png.part";
  const std::string cdnBase = folderBase(folder, cdn()["CDN_URL"]);
  const std::string echoBase = fault()["FAULT_URL"] + "echo";
  const std::string firstTemplate = "/image.png?_={{timestamp}}";
  const std::string otherTemplate = "/image.png?v=2";
  const std::string sentDate = std::string("If-Modified-Since: ") + kPublishedDate;
  const struct {
    const char* name;
    std::function<void()> before;
    std::string host;
    std::string urlTemplate;
    RESULT_CODE expected;
    // The If-Modified-Since nginx received; unchecked for other hosts.
    std::optional<std::string> ifModifiedSince;
    std::string content;
    // The record afterwards: time and template; none when absent.
    std::optional<std::pair<int64_t, std::string>> cache;
  } steps[] = {
      {"first download", [] {}, cdnBase, firstTemplate, SUCCESS, "-", "png-1", {{kPublishedTime, firstTemplate}}},
      {"unchanged on the server: 304", [] {}, cdnBase, firstTemplate, NOT_MODIFIED, kPublishedDate, "png-1",
       {{kPublishedTime, firstTemplate}}},
      {"destination deleted: no If-Modified-Since", [&] { fs::remove(destination); }, cdnBase, firstTemplate,
       SUCCESS, "-", "png-1", {{kPublishedTime, firstTemplate}}},
      {"record of another template: no If-Modified-Since", [] {}, cdnBase, otherTemplate, SUCCESS, "-", "png-1",
       {{kPublishedTime, otherTemplate}}},
      {"template differing in letter case only: 304", [] {}, cdnBase, "/image.png?V=2", NOT_MODIFIED,
       kPublishedDate, "png-1", {{kPublishedTime, otherTemplate}}},
      {"404: the copy and its record stay", [] {}, cdnBase + "-missing", otherTemplate, FAIL_TO_DOWNLOAD, {},
       "png-1", {{kPublishedTime, otherTemplate}}},
      // The echo answers with the request's headers and no Last-Modified.
      {"no Last-Modified: the record goes", [] {}, echoBase, otherTemplate, SUCCESS, {}, "", {}},
  };
  TestHost host;
  size_t nginxRequests = 0;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    step.before();
    useCdnHosts({step.host});
    Capture capture;
    EXPECT_STREQ(resultCodeName(downloadCached(step.urlTemplate.c_str(), destination.native())),
              resultCodeName(step.expected));
    if (step.ifModifiedSince) {
      const auto requests = cdnRequests(folderName(folder) + "/image.png", ++nginxRequests);
      ASSERT_EQ(requests.size(), nginxRequests);
      EXPECT_EQ(requests.back().ifModifiedSince, *step.ifModifiedSince);
    }
    if (step.host == echoBase) {
      EXPECT_NE(readFile(destination).find(sentDate), std::string::npos) << readFile(destination);
    } else {
      EXPECT_EQ(readFile(destination), step.content);
    }
    if (step.expected == NOT_MODIFIED) {
      const auto tried = triedUrls(capture.logLines());
      ASSERT_EQ(tried.size(), 1u);
      EXPECT_TRUE(capture.logged("already newest url  : " + tried[0]));
    }
    EXPECT_EQ(fs::exists(record), step.cache.has_value());
    if (step.cache) {
      const CacheRecord cached = readCacheRecord(record.native());
      EXPECT_EQ(cached.modified, step.cache->first);
      EXPECT_EQ(cached.urlPath, step.cache->second);
    }
    if (step.expected != NOT_MODIFIED) {
      EXPECT_FALSE(fs::exists(part));
    }
  }
}

TEST(DownloadCached, RefusesAnEmptyTemplateOrAShortDestination) {
  TestHost host;
  Capture capture;
  EXPECT_EQ(downloadCached("", NSTR("/tmp/x.png")), INVALID_PARAM);
  EXPECT_EQ(downloadCached(nullptr, NSTR("/tmp/x.png")), INVALID_PARAM);
  EXPECT_EQ(downloadCached("/x.png", NSTR("/ab")), INVALID_PARAM);
  EXPECT_TRUE(triedUrls(capture.logLines()).empty());
}

}  // namespace
