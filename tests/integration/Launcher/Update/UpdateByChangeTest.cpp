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

#include "Launcher/Base/Checksum.h"
#include "Launcher/Update/FileIndex.h"
#include "Launcher/Update/PatchOrChange.h"
#include "Launcher/Update/UpdateByChange.h"
#include "tests/support/Capture.h"
#include "tests/support/PublishSupport.h"
#include "tests/support/TestDriver.h"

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

// 4.0's index edited by `edit` and published as the manifest names it: a
// consistent index, only not the package's.
void misindex(const CdnFolder& cdn, const std::string& manifestPath, const std::function<void(FileIndex&)>& edit) {
  const fs::path file = publishedFile(cdn, manifestPath, "4.0/files.json");
  FileIndex index;
  std::string problem;
  ASSERT_TRUE(parseFileIndex(testing_support::readFile(file).c_str(), index, problem)) << problem;
  edit(index);
  const std::string text = fileIndexText(index);
  testing_support::writeBytes(file, text);
  editManifest(publishedFile(cdn, manifestPath), [&](rapidjson::Document& document) {
    rapidjson::Value& item = document["update"]["index"]["4.0"];
    item["size"].SetUint64(text.size());
    item["checksum"].SetString(sha256Text(text).c_str(), document.GetAllocator());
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
         misindex(cdn, path, [](FileIndex& index) {
           for (size_t i = 0; i < 3; ++i) index.files[i].sha256 = sha256Text(index.files[i].path);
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

// A game whose 4.0 rewrites half of its eight packs (a random block three
// times over, which zstd folds and Deflate's 32 KiB window cannot) and one
// setting: the patch from 3.0 is a large share of the full package, yet
// smaller than the entries that changed.
Tree packVersion(int version) {
  Tree tree{{"packs", "<dir>"}, {"cfg", "<dir>"}};
  for (int pack = 0; pack < 8; ++pack) {
    const int generation = version >= 4 && pack < 4 ? 4 : 1;
    const std::string block = testing_support::randomBytes(40 << 10, static_cast<uint32_t>(pack * 10 + generation));
    tree["packs/p" + std::to_string(pack) + ".pak"] = block + block + block;
  }
  for (int i = 0; i < 20; ++i)
    tree["cfg/c" + std::to_string(i) + ".txt"] =
        "setting " + std::to_string(i) + " of version " + std::to_string(i == 0 ? version : 1);
  return tree;
}

// The requests for 4.0's folder once the run's last one is logged.
std::vector<testing_support::CdnRequest> settledRequests(const CdnFolder& cdn, const std::string& manifestPath) {
  packageRequestsOf(cdn, manifestPath, 1, "4.0");
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  return packageRequestsOf(cdn, manifestPath, 1, "4.0");
}

// With a patch from the installed version, the update by what changed is
// weighed only when the patch is a large share of the full package, first
// by the two versions' indexes, then by the installed files; whichever route
// goes, and whatever fails on it, the tree ends as the published one.
TEST_F(UpdateByChange, APatchLargerThanWhatChangedLosesToIt) {
  using Setup = std::function<void(const CdnFolder&, const std::string& manifestPath)>;
  const Setup nothing = [](const CdnFolder&, const std::string&) {};
  const Setup noOldIndex = [](const CdnFolder& cdn, const std::string& path) {
    editManifest(publishedFile(cdn, path), [](rapidjson::Document& document) {
      document["update"]["index"].RemoveMember("3.0");
    });
  };
  // The setting fetched by what changed does not match the index.
  const Setup changeFails = [noOldIndex](const CdnFolder& cdn, const std::string& path) {
    noOldIndex(cdn, path);
    misindex(cdn, path, [](FileIndex& index) {
      for (FileIndex::Entry& entry : index.files)
        if (entry.path == "cfg/c0.txt") entry.sha256 = sha256Text(entry.path);
    });
  };
  const Setup patchFailsToo = [changeFails](const CdnFolder& cdn, const std::string& path) {
    changeFails(cdn, path);
    flipMiddleByte(publishedFile(cdn, path, "4.0/from-3.0.rtp"));
  };
  const std::vector<std::pair<std::string, Tree>> packs = {{"3.0", packVersion(3)}, {"4.0", packVersion(4)}};
  // An earlier run put most of 4.0 in place; the record still names 3.0.
  Tree mostlyNew = packVersion(4);
  mostlyNew["cfg/c0.txt"] = packVersion(3)["cfg/c0.txt"];
  const struct {
    const char* what;
    const std::vector<std::pair<std::string, Tree>>& versions;
    Tree before;
    Setup setup;
    std::vector<const char*> said;     // in the log, in any order
    std::vector<const char*> notSaid;
    bool patchFetched;
    bool ranges;  // of the full package
    bool whole;
  } cases[] = {
      {"a small patch goes as before", releases(), releases()[2].second, nothing, {}, {"weighed"}, true, false,
       false},
      {"a large patch no larger than what changed between the indexes", packs, packVersion(3), nothing,
       {"weighed against what changed", "what changed between the indexes of 3.0 and 4.0"},
       {"the changed entries", "by what changed"}, true, false, false},
      {"a large patch, most of 4.0 in place, no index of 3.0", packs, mostlyNew, noOldIndex,
       {"weighed against what changed", ": by what changed", "Update(app_game) by what changed SUCCESS"},
       {"the patch follows"}, false, true, false},
      {"the update by what changed fails: the patch follows", packs, mostlyNew, changeFails,
       {": by what changed", "Update(app_game) the patch follows : FAIL_TO_READ_ZIP_ITEM"}, {"try to full update"},
       true, true, false},
      {"the patch fails too: the full package follows", packs, mostlyNew, patchFailsToo,
       {"Update(app_game) the patch follows : FAIL_TO_READ_ZIP_ITEM", "try to full update"}, {}, true, true,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CdnFolder cdn;
    const std::string manifestPath = publishVersions(cdn, app_game, c.versions);
    ASSERT_FALSE(manifestPath.empty());
    const auto patchSize = fs::file_size(publishedFile(cdn, manifestPath, "4.0/from-3.0.rtp"));
    const auto packageSize = fs::file_size(publishedFile(cdn, manifestPath, "4.0/full.zip"));
    // What each case stands on.
    EXPECT_EQ(&c.versions == &packs, patchSize > packageSize / kWeighedPatchDivisor) << patchSize << " " << packageSize;
    c.setup(cdn, manifestPath);
    Installed installed(app_game, "3.0", merged(c.before, kKept));
    testing_support::Capture capture;
    ASSERT_EQ(runUpdate(app_game, {&cdn}, manifestPath), SUCCESS);

    EXPECT_EQ(differences(installed.tree(), merged(c.versions.back().second, kKept)), std::vector<std::string>{});
    EXPECT_TRUE(records(installed.record(), "4.0")) << installed.record();
    const auto lines = capture.logLines();
    for (const char* part : c.said) EXPECT_TRUE(logged(lines, part)) << part << testing::PrintToString(lines);
    for (const char* part : c.notSaid) EXPECT_FALSE(logged(lines, part)) << part;
    bool patchFetched = false;
    size_t ranges = 0, whole = 0;
    for (const auto& request : settledRequests(cdn, manifestPath)) {
      patchFetched = patchFetched || request.target.find("from-3.0.rtp") != std::string::npos;
      if (request.target.find("full.zip") == std::string::npos) continue;
      ranges += request.status == 206;
      whole += request.status == 200;
    }
    EXPECT_EQ(patchFetched, c.patchFetched);
    EXPECT_EQ(ranges != 0, c.ranges);
    EXPECT_EQ(whole, c.whole ? 1u : 0u);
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
