// A package over the ranges threshold, fetched over several connections to
// one host into one ".part" file: the bytes that land, the ranges nginx was
// asked for, what an earlier try leaves to keep (a record of whole pieces, a
// ".part" written from its start) and what it does not, a host without
// ranges, a host that stalls half-way, and a cancel that keeps the pieces.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Launcher/Transport/Download/Download.h"
#include "Launcher/Transport/Download/PieceMap.h"
#include "Launcher/Transport/Download/RangedDownload.h"
#include "tests/support/Capture.h"
#include "tests/support/DownloadSupport.h"
#include "tests/support/Servers.h"
#include "tests/support/TestHost.h"
#include "tests/support/TestSupport.h"

using namespace Launcher;
using namespace testing_support;
namespace fs = std::filesystem;

namespace {

constexpr uint64_t kMiB = uint64_t{1} << 20;
// Eight pieces, the last one short.
const std::string kPackage = pattern(8 * kMiB - 1000);

// Every connection from the start, so that the ranges are those planned.
TransferSettings inRanges() {
  TransferSettings settings = quickGiveUp();
  settings.connections = 4;
  settings.rangesFrom = kMiB;
  settings.helpWindowMilliseconds = 0;
  return settings;
}

std::string range(uint64_t first, uint64_t last) {
  return "bytes=" + std::to_string(first) + "-" + std::to_string(last);
}

fs::path partOf(const fs::path& destination) { return fs::path(destination).concat(".part"); }

// The ranges of whole pieces [first, first + count) of kPackage.
std::string pieces(size_t first, size_t count) {
  return range(first * kMiB, std::min<uint64_t>((first + count) * kMiB, kPackage.size()) - 1);
}

// What an earlier try left: a ".part" of the package's size holding the
// bytes of `whole` pieces (zeros elsewhere) and a record saying so.
void leavePieces(const fs::path& destination, const std::vector<size_t>& whole, uint64_t recordSize) {
  std::string part(kPackage.size(), '\0');
  PieceMap map(recordSize);
  for (size_t piece : whole) {
    part.replace(piece * kMiB, kMiB, kPackage.substr(piece * kMiB, kMiB));
    map.markWhole(piece);
  }
  std::ofstream(partOf(destination), std::ios::binary) << part;
  std::ofstream(fs::path(piecesRecordPath(destination.native())), std::ios::binary) << map.serialize();
}

std::vector<std::string> sorted(std::vector<std::string> texts) {
  std::sort(texts.begin(), texts.end());
  return texts;
}

const std::vector<std::string> kEveryPiece = {pieces(0, 2), pieces(2, 2), pieces(4, 2), pieces(6, 2)};

TEST(DownloadInRanges, FetchesWhatIsMissingOverSeveralConnections) {
  const ScopedTransferSettings settings(inRanges());
  enum class Before { kNothing, kRecord, kFront, kForeignRecord, kLongerOther };
  const struct {
    const char* what;
    Before before;
    bool resume;
    bool stalledHostFirst;
    std::vector<std::string> ranges;  // nginx's 206 answers
  } cases[] = {
      {"nothing yet: four ranges at once", Before::kNothing, true, false, kEveryPiece},
      {"pieces a record shows whole stay", Before::kRecord, true, false, {pieces(2, 2), pieces(4, 1), pieces(6, 2)}},
      {"a .part written from its start keeps its whole pieces", Before::kFront, true, false,
       {pieces(3, 2), pieces(5, 2), pieces(7, 1)}},
      {"a record of another file counts for nothing", Before::kForeignRecord, true, false, kEveryPiece},
      {"without resume everything comes again", Before::kRecord, false, false, kEveryPiece},
      {"without resume a longer .part of other bytes is written over and cut", Before::kLongerOther, false, false,
       kEveryPiece},
      {"a host that stalls half-way leaves its whole pieces to the next", Before::kNothing, true, true,
       {pieces(1, 1), pieces(3, 1), pieces(5, 1), pieces(7, 1)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    forgetStalledHosts();
    CdnFolder folder;
    folder.publish("pkg.bin", kPackage);
    TempDir dir;
    const fs::path destination = dir.path() / "pkg.bin";
    if (c.before == Before::kRecord) leavePieces(destination, {0, 1, 5}, kPackage.size());
    if (c.before == Before::kForeignRecord) leavePieces(destination, {0, 1, 2, 3, 4, 5, 6, 7}, kPackage.size() + 1);
    if (c.before == Before::kFront)
      std::ofstream(partOf(destination), std::ios::binary) << kPackage.substr(0, 3 * kMiB + 5);
    if (c.before == Before::kLongerOther)
      std::ofstream(partOf(destination), std::ios::binary) << std::string(kPackage.size() + 5000, 'x');
    std::vector<std::string> hosts{folderBase(folder, cdn()["CDN_URL"])};
    // Each range's first piece and a half come at once, then it stalls.
    if (c.stalledHostFirst) hosts.insert(hosts.begin(), dripBase(folder, 3 * kMiB / 2));
    useCdnHosts(hosts);
    TestHost host;

    EXPECT_EQ(downloadItem({"/pkg.bin", kPackage.size()}, destination.native(), c.resume), SUCCESS);

    EXPECT_TRUE(readFile(destination) == kPackage) << fs::file_size(destination) << " bytes";
    EXPECT_FALSE(fs::exists(partOf(destination)));
    EXPECT_FALSE(fs::exists(piecesRecordPath(destination.native())));
    std::vector<std::string> ranges;
    for (const auto& request : cdnRequests(folderName(folder) + "/pkg.bin", c.ranges.size())) {
      EXPECT_EQ(request.status, 206) << request.range;
      ranges.push_back(request.range);
    }
    EXPECT_EQ(sorted(ranges), sorted(c.ranges));
    ASSERT_FALSE(host.progress.empty());
    EXPECT_EQ(host.progress.back(), 1.0f);
    EXPECT_LE(*std::max_element(host.progress.begin(), host.progress.end()), 1.0f);
  }
}

// With the launcher's own settings a package starts on one connection, and
// the others join only when it is slow: a host without a cap serves the
// package in one range, one that caps each connection at 8 MB/s in several,
// the file whole either way. The package has the threshold's size, so that
// ranges are still long enough to share when the others join.
TEST(DownloadInRanges, OtherConnectionsJoinOnlyASlowOne) {
  TransferSettings adaptive = quickGiveUp();
  const std::string package = pattern(adaptive.rangesFrom);
  const ScopedTransferSettings settings(adaptive);
  const auto joined = [](const Capture& capture) {
    const auto lines = capture.logLines();
    return std::any_of(lines.begin(), lines.end(),
                       [](const std::string& line) { return line.find("connections from now on") != std::string::npos; });
  };
  {
    SCOPED_TRACE("no cap");
    CdnFolder folder;
    folder.publish("pkg.bin", package);
    TempDir dir;
    const fs::path destination = dir.path() / "pkg.bin";
    useCdnHosts({folderBase(folder, cdn()["CDN_URL"])});
    TestHost host;
    Capture capture;

    EXPECT_EQ(downloadItem({"/pkg.bin", package.size()}, destination.native(), true), SUCCESS);

    EXPECT_TRUE(readFile(destination) == package);
    EXPECT_FALSE(joined(capture));
    const auto requests = cdnRequests(folderName(folder) + "/pkg.bin", 1);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].status, 206);
    EXPECT_EQ(requests[0].range, range(0, package.size() - 1));
    EXPECT_EQ(requests[0].bytes, static_cast<long long>(package.size()));
  }
  {
    SCOPED_TRACE("8 MB/s per connection");
    CdnFolder folder;
    folder.publish("pkg.bin", package);
    TempDir dir;
    const fs::path destination = dir.path() / "pkg.bin";
    useCdnHosts({folderBase(folder, cdn()["CDN_CAPPED_URL"])});
    TestHost host;
    Capture capture;

    EXPECT_EQ(downloadItem({"/pkg.bin", package.size()}, destination.native(), true), SUCCESS);

    EXPECT_TRUE(readFile(destination) == package);
    EXPECT_FALSE(fs::exists(piecesRecordPath(destination.native())));
    EXPECT_TRUE(joined(capture));
    const auto requests = cdnRequests(folderName(folder) + "/pkg.bin", 2);
    ASSERT_GE(requests.size(), 2u);
    std::vector<std::string> ranges;
    for (const auto& request : requests) {
      EXPECT_EQ(request.status, 206) << request.range;
      ranges.push_back(request.range);
    }
    // The first connection asked for everything; each other one took the
    // back of a range under way, from a piece's start.
    EXPECT_EQ(std::count(ranges.begin(), ranges.end(), range(0, package.size() - 1)), 1) << testing::PrintToString(ranges);
    for (const std::string& asked : ranges) {
      if (asked == range(0, package.size() - 1)) continue;
      const uint64_t first = std::stoull(asked.substr(6, asked.find('-') - 6));
      EXPECT_GT(first, 0u) << asked;
      EXPECT_EQ(first % kMiB, 0u) << asked;
    }
    ASSERT_FALSE(host.progress.empty());
    EXPECT_EQ(host.progress.back(), 1.0f);
  }
}

// nginx's location without ranges answers every range with the whole file:
// the first such answer ends the ranges, and one connection fetches it all.
TEST(DownloadInRanges, AHostWithoutRangesGetsOneConnection) {
  const ScopedTransferSettings settings(inRanges());
  CdnFolder folder;
  folder.publish("pkg.bin", kPackage);
  TempDir dir;
  const fs::path destination = dir.path() / "pkg.bin";
  useCdnHosts({folderBase(folder, cdn()["CDN_NORANGE_URL"])});
  TestHost host;
  Capture capture;

  EXPECT_EQ(downloadItem({"/pkg.bin", kPackage.size()}, destination.native(), true), SUCCESS);

  EXPECT_TRUE(readFile(destination) == kPackage);
  EXPECT_TRUE(capture.logged("no ranges from " + folderBase(folder, cdn()["CDN_NORANGE_URL"]) +
                             "/pkg.bin : the whole file over one connection"));
  size_t whole = 0;
  for (const auto& request : cdnRequests(folderName(folder) + "/pkg.bin", 2)) {
    EXPECT_EQ(request.status, 200);
    if (request.range == "-") {
      ++whole;
      EXPECT_EQ(request.bytes, static_cast<long long>(kPackage.size()));
    }
  }
  EXPECT_EQ(whole, 1u);
}

// A cancel ends every connection; the pieces that were whole stay marked,
// and the next run asks only for the rest.
TEST(DownloadInRanges, CancelKeepsTheWholePiecesForTheNextRun) {
  const ScopedTransferSettings settings(inRanges());
  CdnFolder folder;
  folder.publish("pkg.bin", kPackage);
  TempDir dir;
  const fs::path destination = dir.path() / "pkg.bin";
  const fs::path record = piecesRecordPath(destination.native());
  // 512 KB/s per connection: each range takes seconds.
  useCdnHosts({folderBase(folder, cdn()["CDN_SLOW_URL"])});
  std::optional<PieceMap> kept;
  {
    TestHost host;
    auto download = std::async(std::launch::async, [&] {
      return downloadItem({"/pkg.bin", kPackage.size()}, destination.native(), true);
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      kept = PieceMap::parse(fs::exists(record) ? readFile(record) : "", kPackage.size());
      if (kept && kept->wholeBytes() > 0) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const auto cancelledAt = std::chrono::steady_clock::now();
    host.requestCancel();
    host.cancelAll();
    EXPECT_EQ(download.get(), USERCANCELED);
    EXPECT_LT(std::chrono::steady_clock::now() - cancelledAt, std::chrono::seconds(5));
  }
  EXPECT_EQ(fs::file_size(partOf(destination)), kPackage.size());
  kept = PieceMap::parse(readFile(record), kPackage.size());
  ASSERT_TRUE(kept.has_value());
  ASSERT_GT(kept->wholeBytes(), 0u);
  ASSERT_FALSE(kept->complete());

  useCdnHosts({folderBase(folder, cdn()["CDN_URL"])});
  TestHost host;
  EXPECT_EQ(downloadItem({"/pkg.bin", kPackage.size()}, destination.native(), true), SUCCESS);
  EXPECT_TRUE(readFile(destination) == kPackage);
  // The throttled location's requests name the folder too; the second run's
  // start with it.
  const std::string second = "/" + folderName(folder) + "/pkg.bin";
  const size_t runs = kept->plan(inRanges().connections).size();
  std::vector<std::string> ranges;
  long long fetched = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  for (;;) {
    ranges.clear();
    fetched = 0;
    for (const auto& request : cdnRequests(folderName(folder) + "/pkg.bin", 0)) {
      if (request.target != second) continue;
      ranges.push_back(request.range);
      fetched += request.bytes;
    }
    if (ranges.size() >= runs || std::chrono::steady_clock::now() > deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(ranges.size(), runs);
  EXPECT_EQ(fetched, static_cast<long long>(kPackage.size() - kept->wholeBytes()));
}

}  // namespace
