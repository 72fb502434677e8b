#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "Launcher/Transport/Download/Download.h"
#include "tests/support/Capture.h"
#include "tests/support/DownloadSupport.h"
#include "tests/support/Servers.h"
#include "tests/support/TestHost.h"
#include "tests/support/TestSupport.h"

using namespace Launcher;
using namespace testing_support;
namespace fs = std::filesystem;

namespace {

const std::string kItem = pattern(3000);

void writeFile(const fs::path& path, const std::string& content) { std::ofstream(path, std::ios::binary) << content; }

std::optional<std::string> contentOf(const fs::path& path) {
  if (!fs::exists(path)) return std::nullopt;
  return readFile(path);
}

// Binary contents say little in a failure message; their sizes say enough.
std::string describe(const std::optional<std::string>& content) {
  return content ? std::to_string(content->size()) + " bytes" : "no file";
}

void expectContent(const fs::path& path, const std::optional<std::string>& expected) {
  const std::optional<std::string> actual = contentOf(path);
  EXPECT_TRUE(actual == expected) << path << ": " << describe(actual) << ", expected " << describe(expected);
}

// The servers a case lists as CDN bases.
enum Host { kCdn, kNoRange, kMissing, kUntrusted, kDrop, kNotFound, kRedirectToHttp, kPlainHttp };

std::string hostBase(Host host, const CdnFolder& folder) {
  switch (host) {
    case kCdn: return folderBase(folder, cdn()["CDN_URL"]);
    case kNoRange: return folderBase(folder, cdn()["CDN_NORANGE_URL"]);
    case kMissing: return folderBase(folder, cdn()["CDN_URL"]) + "-missing";
    case kUntrusted: return folderBase(folder, cdn()["CDN_UNTRUSTED_URL"]);
    case kDrop: return fault()["FAULT_URL"] + "drop/1000";
    case kNotFound: return fault()["FAULT_URL"] + "not-found";
    case kRedirectToHttp: return fault()["FAULT_URL"] + "redirect?to=" + fault()["FAULT_HTTP_URL"] + "echo";
    case kPlainHttp: return fault()["FAULT_HTTP_URL"] + "echo";
  }
  return {};
}

std::vector<std::string> urlsOf(const std::vector<Host>& hosts, const CdnFolder& folder, const std::string& path) {
  std::vector<std::string> urls;
  for (Host host : hosts) urls.push_back(hostBase(host, folder) + path);
  return urls;
}

struct Mismatch {
  Host host;
  int64_t expectSize;
  int64_t total;
  int64_t contentLength;
};

// A package download from the CDN hosts in every situation a host can put
// it in: where the bytes end up, which hosts were tried, what nginx was asked.
TEST(DownloadItem, EveryAnswerEndsInTheRightFile) {
  const std::string overlong = kItem + std::string(1000, 'x');
  const struct {
    const char* name;
    std::vector<Host> hosts;
    std::optional<std::string> destinationBefore;
    std::optional<std::string> partBefore;
    bool resume;
    uint32_t size;
    RESULT_CODE expected;
    std::optional<std::string> destinationAfter;
    std::optional<std::string> partAfter;
    std::vector<Host> tried;
    // nginx's status and Range header for each request of the item.
    std::vector<std::pair<int, std::string>> requests;
    std::optional<Mismatch> mismatch;
  } cases[] = {
      {"200", {kCdn}, {}, {}, false, 3000, SUCCESS, kItem, {}, {kCdn}, {{200, "-"}}, {}},
      {"a part of 1000 bytes continues from byte 1000", {kCdn}, {}, kItem.substr(0, 1000), true, 3000, SUCCESS,
       kItem, {}, {kCdn}, {{206, "bytes=1000-"}}, {}},
      {"server without ranges: size mismatch, next host", {kNoRange, kCdn}, {}, kItem.substr(0, 1000), true, 3000,
       SUCCESS, kItem, {}, {kNoRange, kCdn}, {{200, "bytes=1000-"}, {206, "bytes=1000-"}},
       Mismatch{kNoRange, 3000, 4000, 3000}},
      {"server without ranges, size unknown: nothing appended", {kNoRange}, {}, kItem.substr(0, 1000), true, 0,
       FAIL_TO_DOWNLOAD, {}, kItem.substr(0, 1000), {kNoRange}, {{200, "bytes=1000-"}}, {}},
      {"416 ends the host loop and drops the part", {kCdn, kNoRange}, {}, overlong, true, 5000,
       FAIL_TO_RESUME_DOWNLOAD, {}, {}, {kCdn}, {{416, "bytes=4000-"}}, {}},
      {"a part as long as the item starts over", {kCdn}, {}, overlong, true, 3000, SUCCESS, kItem, {}, {kCdn},
       {{200, "-"}}, {}},
      {"404 page never reaches the file", {kNotFound}, {}, {}, true, 3000, FAIL_TO_DOWNLOAD, {}, "", {kNotFound}, {},
       {}},
      {"dropped connection: the next host starts again", {kDrop, kCdn}, {}, {}, false, 0, SUCCESS, kItem, {},
       {kDrop, kCdn}, {{200, "-"}}, {}},
      {"certificate the CA did not sign", {kUntrusted}, {}, {}, true, 3000, FAIL_TO_DOWNLOAD, {}, "", {kUntrusted},
       {}, {}},
      {"http host entry skipped", {kPlainHttp, kCdn}, {}, {}, false, 3000, SUCCESS, kItem, {}, {kCdn}, {{200, "-"}},
       {}},
      {"redirect to http refused", {kRedirectToHttp, kCdn}, {}, {}, false, 0, SUCCESS, kItem, {},
       {kRedirectToHttp, kCdn}, {{200, "-"}}, {}},
      {"complete destination in resume mode", {kCdn}, kItem, {}, true, 3000, SUCCESS, kItem, {}, {}, {}, {}},
      {"any non-empty destination when the size is unknown", {kCdn}, "old", {}, true, 0, SUCCESS, "old", {}, {}, {},
       {}},
      {"destination of another size", {kCdn}, "old", {}, true, 3000, SUCCESS, kItem, {}, {kCdn}, {{200, "-"}}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CdnFolder folder;
    folder.publish("item.bin", kItem);
    TempDir dir;
    const fs::path destination = dir.path() / "item.bin";
    const fs::path part = dir.path() / "item.bin.part";
    if (c.destinationBefore) writeFile(destination, *c.destinationBefore);
    if (c.partBefore) writeFile(part, *c.partBefore);
    std::vector<std::string> bases;
    for (Host host : c.hosts) bases.push_back(hostBase(host, folder));
    useCdnHosts(bases);
    TestHost host;
    Capture capture;

    EXPECT_STREQ(resultCodeName(downloadItem({"/item.bin", c.size}, destination.native(), c.resume)),
              resultCodeName(c.expected));

    expectContent(destination, c.destinationAfter);
    expectContent(part, c.partAfter);
    EXPECT_EQ(triedUrls(capture.logLines()), urlsOf(c.tried, folder, "/item.bin"));
    std::vector<std::pair<int, std::string>> requests;
    for (const auto& request : cdnRequests(folderName(folder) + "/item.bin", c.requests.size()))
      requests.emplace_back(request.status, request.range);
    EXPECT_EQ(requests, c.requests);
    const auto mismatches = capture.events("MISMATCH_FILE_SIZE");
    ASSERT_EQ(mismatches.size(), c.mismatch ? 1u : 0u);
    if (c.mismatch) {
      const auto& fields = mismatches[0]["~"];
      EXPECT_STREQ(mismatches[0]["LogClass"].GetString(), "error");
      EXPECT_EQ(fields["s@url"].GetString(), hostBase(c.mismatch->host, folder) + "/item.bin");
      EXPECT_EQ(fields["l@expectSize"].GetInt64(), c.mismatch->expectSize);
      EXPECT_EQ(fields["l@total"].GetInt64(), c.mismatch->total);
      EXPECT_EQ(fields["l@contentLength"].GetInt64(), c.mismatch->contentLength);
    }
    if (c.expected == SUCCESS && !c.tried.empty()) {
      ASSERT_FALSE(host.progress.empty());
      EXPECT_EQ(host.progress.back(), 1.0f);
    }
  }
}

// Once a request had to move past a host, the next one starts at the top
// again; a host that answers at once stays in use.
TEST(DownloadItem, HostOrderAfterAFailure) {
  CdnFolder folder;
  folder.publish("item.bin", kItem);
  TempDir dir;
  TestHost host;
  for (const auto& hosts : {std::vector<Host>{kMissing, kCdn}, std::vector<Host>{kCdn, kMissing}}) {
    useCdnHosts({hostBase(hosts[0], folder), hostBase(hosts[1], folder)});
    Capture capture;
    for (int run = 0; run < 2; ++run)
      EXPECT_EQ(downloadItem({"/item.bin", 3000}, (dir.path() / "item.bin").native(), false), SUCCESS);
    const std::vector<Host> expected =
        hosts[0] == kMissing ? std::vector<Host>{kMissing, kCdn, kMissing, kCdn} : std::vector<Host>{kCdn, kCdn};
    EXPECT_EQ(triedUrls(capture.logLines()), urlsOf(expected, folder, "/item.bin"));
  }
}

// Downloads have no total time-out; the host's cancel ends one whose body
// stalled, the host loop stops, and what arrived stays for a later resume.
TEST(DownloadItem, CancelEndsAStalledDownload) {
  CdnFolder folder;
  folder.publish("item.bin", kItem);
  TempDir dir;
  const fs::path part = dir.path() / "item.bin.part";
  const std::string stall = "stall/1000/" + uniqueId();
  useCdnHosts({fault()["FAULT_URL"] + stall, hostBase(kCdn, folder)});
  TestHost host;
  Capture capture;
  auto download = std::async(std::launch::async, [&] {
    return downloadItem({"/item.bin", 0}, (dir.path() / "item.bin").native(), true);
  });
  ASSERT_TRUE(waitForFaultLog("stalled /" + stall + "/item.bin"));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (readFile(part).size() < 1000 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));

  const auto cancelledAt = std::chrono::steady_clock::now();
  host.requestCancel();
  host.cancelAll();
  const RESULT_CODE result = download.get();
  // The bound only has to be far from the minute a missed cancel would hang.
  EXPECT_LT(std::chrono::steady_clock::now() - cancelledAt, std::chrono::seconds(3));
  EXPECT_EQ(result, USERCANCELED);
  EXPECT_EQ(readFile(part), std::string(1000, 's'));
  EXPECT_FALSE(fs::exists(dir.path() / "item.bin"));
  EXPECT_EQ(triedUrls(capture.logLines()), std::vector<std::string>{fault()["FAULT_URL"] + stall + "/item.bin"});
}

// A write error fails the attempt like a network error: the next host is
// tried, and the destination is never replaced by a cut file.
TEST(DownloadItem, FullDiskFailsTheAttemptAndMovesOn) {
  TempDir dir;
  const fs::path small = dir.path() / "small";
  fs::create_directory(small);
  const SmallVolume volume(small, 1 << 20);
  if (!volume.mounted()) GTEST_SKIP() << volume.failure() << ": full-disk downloads not tested";

  CdnFolder folder;
  folder.publish("big.bin", pattern(2 << 20));
  useCdnHosts({hostBase(kCdn, folder), hostBase(kNoRange, folder)});
  TestHost host;
  Capture capture;
  EXPECT_EQ(downloadItem({"/big.bin", 2 << 20}, (small / "big.bin").native(), false), FAIL_TO_DOWNLOAD);
  EXPECT_FALSE(fs::exists(small / "big.bin"));
  for (Host host : {kCdn, kNoRange}) {
    EXPECT_TRUE(capture.logged("Fail to download result code 23 statuscode 200 - " + hostBase(host, folder) +
                               "/big.bin"));
  }
}

}  // namespace
