// Updates without a patch from the installed version, by what changed,
// against launcher-publish's trees on the local nginx: whatever the player
// has installed ends as the published tree, the CDN serves only ranges of
// the full package (fewer bytes than the package), and the full package
// takes over when too much changed or the route cannot be trusted.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "Capture.h"
#include "Launcher/Base/Checksum.h"
#include "Launcher/Update/FileIndex.h"
#include "Launcher/Update/UpdateByChange.h"
#include "PublishSupport.h"
#include "TestDriver.h"

using namespace publish_support;

namespace {

// A game of a few hundred files of a few KiB, some compressible, some not,
// that changes a little from version to version: `version` n rewrites every
// file whose number is n modulo 23, adds two and drops two, moves a folder
// and adds an empty one.
Tree gameVersion(int version) {
  Tree tree{{"bin", "<dir>"}, {"bin/game", "#!/bin/sh\necho " + std::to_string(version) + "\n+x"}};
  for (int folder = 0; folder < 12; ++folder) tree["d" + std::to_string(folder)] = "<dir>";
  for (int i = 0; i < 400 + 2 * version; ++i) {
    if (i < 2 * version) continue;  // dropped by a later version
    int generation = 0;
    for (int v = 1; v <= version; ++v)
      if (i % 23 == v % 23) generation = v;
    const size_t size = 600 + static_cast<size_t>(i * 53 % 3500);
    const uint32_t seed = static_cast<uint32_t>(i * 100 + generation);
    tree["d" + std::to_string(i % 12) + "/f" + std::to_string(i) + ".dat"] =
        i % 3 == 0 ? testing_support::randomBytes(size, seed)
                   : std::string(size, static_cast<char>('a' + (i + generation) % 26));
  }
  const std::string moved = "v" + std::to_string(version);
  tree[moved] = "<dir>";
  tree[moved + "/inside.txt"] = "the folder of version " + std::to_string(version);
  tree["empty" + std::to_string(version)] = "<dir>";
  return tree;
}

const std::vector<std::pair<std::string, Tree>>& releases() {
  static const std::vector<std::pair<std::string, Tree>> versions = {
      {"1.0", gameVersion(1)}, {"2.0", gameVersion(2)}, {"3.0", gameVersion(3)}, {"4.0", gameVersion(4)}};
  return versions;
}

// The manifest without patches, as when the publisher made none from the
// player's version.
void dropPatches(const fs::path& manifest) {
  editManifest(manifest, [](rapidjson::Document& document) {
    document["update"]["from"].SetObject();
  });
}

bool logged(const std::vector<std::string>& lines, const std::string& part) {
  return std::any_of(lines.begin(), lines.end(),
                     [&](const std::string& line) { return line.find(part) != std::string::npos; });
}

// What nginx sent of the newest full package: body bytes and whether any
// answer was the whole package.
struct PackageTraffic {
  long long bytes = 0;
  size_t ranges = 0;
  size_t whole = 0;
};

// Waits a little for the whole package's line: nginx logs a request a
// little after its client saw the end.
PackageTraffic trafficOf(const CdnFolder& cdn, const std::string& manifestPath) {
  PackageTraffic traffic;
  for (int attempt = 0; attempt < 250 && traffic.whole == 0; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    traffic = PackageTraffic();
    for (const auto& request : packageRequestsOf(cdn, manifestPath, 0, "4.0")) {
      if (request.target.find("full.zip") == std::string::npos) continue;
      traffic.bytes += request.bytes;
      if (request.status == 206) ++traffic.ranges;
      if (request.status == 200) ++traffic.whole;
    }
  }
  return traffic;
}

class UpdateByChange : public testing::Test {
 protected:
  void SetUp() override { keepTelemetryOff(); }

  testing_support::LauncherDirLock lock_;
  TestDriver driver_;
};

TEST_F(UpdateByChange, AnyInstalledTreeEndsAsThePublishedOne) {
  const Tree& latest = releases().back().second;
  const Tree& previous = releases()[2].second;
  // A file where a folder belongs, and a folder where a file belongs.
  Tree obstacles = previous;
  for (auto it = obstacles.begin(); it != obstacles.end();)
    it = it->first.rfind("d5", 0) == 0 ? obstacles.erase(it) : std::next(it);
  obstacles["d5"] = "a file of the player's";
  obstacles.erase("d7/f19.dat");
  obstacles["d7/f19.dat"] = "<dir>";
  obstacles["d7/f19.dat/inside"] = "x";
  Tree modified = merged(previous, {{"notes.txt", "the player's"}, {"d1/extra.dat", "more"}});
  modified["d2/f14.dat"] = "shorter";
  modified.erase("d3/f15.dat");
  std::string& flipped = modified["d4/f16.dat"];
  flipped[flipped.size() / 2] ^= 0x20;
  const struct {
    const char* what;
    const char* installed;
    Tree before;
  } cases[] = {
      {"one version behind without a patch", "3.0", previous},
      {"three versions behind", "1.0", releases()[0].second},
      {"modified by the player", "3.0", modified},
      {"a file where a folder is, a folder where a file is", "3.0", obstacles},
      {"a version the manifest does not know", "2.5", releases()[1].second},
  };
  CdnFolder cdn;
  const std::string manifestPath = publishVersions(cdn, app_game, releases());
  ASSERT_FALSE(manifestPath.empty());
  dropPatches(publishedFile(cdn, manifestPath));
  const auto packageSize = static_cast<long long>(fs::file_size(publishedFile(cdn, manifestPath, "4.0/full.zip")));

  // The record a full install writes, for comparison.
  std::string fullRecord;
  {
    Installed fresh(app_game, nullptr, {});
    ASSERT_EQ(runUpdate(app_game, {&cdn}, manifestPath), SUCCESS);
    ASSERT_EQ(fresh.tree(), latest);
    fullRecord = fresh.record();
  }
  size_t seen = packageRequestsOf(cdn, manifestPath, 1, "4.0").size();

  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Installed installed(app_game, c.installed, merged(c.before, kKept));
    testing_support::Capture capture;
    ASSERT_EQ(runUpdate(app_game, {&cdn}, manifestPath), SUCCESS);

    EXPECT_EQ(differences(installed.tree(), merged(latest, kKept)), std::vector<std::string>{});
    EXPECT_EQ(installed.record(), fullRecord);
    const auto requests = packageRequestsOf(cdn, manifestPath, seen + 1, "4.0");
    std::vector<testing_support::CdnRequest> mine(requests.begin() + static_cast<long>(seen), requests.end());
    seen = requests.size();
    long long served = 0;
    size_t ranges = 0;
    for (const auto& request : mine) {
      if (request.target.find("full.zip") == std::string::npos) continue;
      EXPECT_EQ(request.status, 206) << request.target;
      served += request.bytes;
      ++ranges;
    }
    EXPECT_GT(ranges, 0u);
    EXPECT_LT(served, packageSize / 2);
    const auto lines = capture.logLines();
    EXPECT_TRUE(logged(lines, "Update(app_game) by what changed SUCCESS")) << testing::PrintToString(lines);
    EXPECT_FALSE(logged(lines, "try to full update"));
  }
}

TEST_F(UpdateByChange, TheFullPackageTakesOverWhenTheRouteDoesNotPay) {
  using Setup = std::function<void(const CdnFolder&, const std::string& manifestPath)>;
  const Setup nothing = [](const CdnFolder&, const std::string&) {};
  Tree foreign;
  for (const auto& [name, content] : releases()[0].second)
    foreign[name] = content == "<dir>" ? content : content + " changed";
  const struct {
    const char* what;
    Tree before;
    Setup setup;
    const char* reason;  // in the log line that hands over to the full package
  } cases[] = {
      {"nearly every file changed", foreign, nothing, "the full package follows : FAIL_TO_APPLY_RTP"},
      {"index damaged on the CDN", releases()[2].second,
       [](const CdnFolder& cdn, const std::string& path) {
         flipMiddleByte(publishedFile(cdn, path, "4.0/files.json"));
       },
       "the full package follows : FAIL_TO_DOWNLOAD"},
      {"index whose digest is not the package's", releases()[2].second,
       [](const CdnFolder& cdn, const std::string& path) {
         // A consistent index that the manifest names, only not the package's.
         const fs::path file = publishedFile(cdn, path, "4.0/files.json");
         FileIndex index;
         std::string problem;
         ASSERT_TRUE(parseFileIndex(testing_support::readFile(file).c_str(), index, problem)) << problem;
         for (size_t i = 0; i < 3; ++i) index.files[i].sha256 = sha256Text(index.files[i].path);
         const std::string text = fileIndexText(index);
         testing_support::writeBytes(file, text);
         editManifest(publishedFile(cdn, path), [&](rapidjson::Document& document) {
           rapidjson::Value& item = document["update"]["index"]["4.0"];
           item["size"].SetUint64(text.size());
           item["checksum"].SetString(sha256Text(text).c_str(), document.GetAllocator());
         });
       },
       "the full package follows : FAIL_TO_READ_ZIP_ITEM"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CdnFolder cdn;
    const std::string manifestPath = publishVersions(cdn, app_game, releases());
    ASSERT_FALSE(manifestPath.empty());
    dropPatches(publishedFile(cdn, manifestPath));
    c.setup(cdn, manifestPath);
    Installed installed(app_game, "3.0", merged(c.before, kKept));
    testing_support::Capture capture;
    ASSERT_EQ(runUpdate(app_game, {&cdn}, manifestPath), SUCCESS);

    EXPECT_EQ(differences(installed.tree(), merged(releases().back().second, kKept)), std::vector<std::string>{});
    EXPECT_TRUE(records(installed.record(), "4.0")) << installed.record();
    EXPECT_TRUE(logged(capture.logLines(), c.reason)) << testing::PrintToString(capture.logLines());
    EXPECT_EQ(trafficOf(cdn, manifestPath).whole, 1u);
  }
}

// Neighbours share a request while what travels between them stays within a
// sixteenth of what they carry; the rest go alone.
TEST(JoinRanges, JoinsNeighboursWhileTheGapsStaySmall) {
  const auto entry = [](uint64_t offset, uint64_t length) {
    PackageEntry e;
    e.offset = offset;
    e.length = length;
    return e;
  };
  using Ranges = std::vector<std::pair<size_t, size_t>>;
  const struct {
    const char* what;
    std::vector<PackageEntry> entries;
    Ranges ranges;
  } cases[] = {
      {"none", {}, {}},
      {"adjacent", {entry(0, 100), entry(100, 50), entry(150, 10)}, {{0, 3}}},
      {"a gap of a sixteenth", {entry(0, 1000), entry(1060, 600)}, {{0, 2}}},
      {"a gap of more than a sixteenth", {entry(0, 1000), entry(1101, 600)}, {{0, 1}, {1, 2}}},
      {"gaps add up", {entry(0, 800), entry(850, 800), entry(1760, 800)}, {{0, 2}, {2, 3}}},
      {"a gap past the cap, however large the entries",
       {entry(0, 64 << 20), entry((64 << 20) + (1 << 20) + 1, 64 << 20)},
       {{0, 1}, {1, 2}}},
      {"overlapping entries go apart", {entry(0, 100), entry(50, 100)}, {{0, 1}, {1, 2}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<const PackageEntry*> entries;
    for (const PackageEntry& e : c.entries) entries.push_back(&e);
    EXPECT_EQ(joinRanges(entries), c.ranges);
  }
}

}  // namespace
