// Verifying an installation against its release's file index and repairing
// it with range requests on the local nginx: what travels is the index and
// the damaged entries, and what lands is the published tree. Indexes and
// answers that do not describe the package are refused with nothing changed.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <numeric>
#include <set>

#include "Launcher/Base/Checksum.h"
#include "Launcher/Transport/Http/StalledHosts.h"
#include "Launcher/Transport/Zip/EntryFetch.h"
#include "Launcher/Update/FileIndex.h"
#include "tests/support/Capture.h"
#include "tests/support/PublishSupport.h"
#include "tests/support/TestDriver.h"

using namespace publish_support;

namespace {

// A game of a few thousand files in a few dozen folders, some compressible,
// some not, one executable.
Tree largeGame() {
  Tree tree{{"bin", "<dir>"}, {"bin/game", "#!/bin/sh\necho large\n+x"}};
  for (int folder = 0; folder < 40; ++folder) tree["d" + std::to_string(folder)] = "<dir>";
  for (int i = 0; i < 3000; ++i) {
    const size_t size = 100 + static_cast<size_t>(i * 37 % 3900);
    tree["d" + std::to_string(i % 40) + "/f" + std::to_string(i) + ".dat"] =
        i % 3 == 0 ? testing_support::randomBytes(size, static_cast<uint32_t>(i))
                   : std::string(size, static_cast<char>('a' + i % 26));
  }
  return tree;
}

FileIndex publishedIndex(const CdnFolder& cdn, const std::string& manifestPath, const std::string& version) {
  FileIndex index;
  std::string problem;
  EXPECT_TRUE(parseFileIndex(
      testing_support::readFile(publishedFile(cdn, manifestPath, version + "/files.json")).c_str(), index, problem))
      << problem;
  return index;
}

const FileIndex::Entry& entryOf(const FileIndex& index, const std::string& path) {
  const auto found = std::find_if(index.files.begin(), index.files.end(),
                                  [&](const FileIndex::Entry& entry) { return entry.path == path; });
  EXPECT_NE(found, index.files.end()) << path;
  return *found;
}

// The published index as `edit` leaves it, with the manifest naming its new
// size and digest: an index that is consistent, only not with its package.
void rewriteIndex(const CdnFolder& cdn, const std::string& manifestPath, const std::string& version,
                  const std::function<void(FileIndex&)>& edit) {
  FileIndex index = publishedIndex(cdn, manifestPath, version);
  edit(index);
  const std::string text = fileIndexText(index);
  testing_support::writeBytes(publishedFile(cdn, manifestPath, version + "/files.json"), text);
  editManifest(publishedFile(cdn, manifestPath), [&](rapidjson::Document& document) {
    rapidjson::Value& item = document["update"]["index"][version.c_str()];
    item["size"].SetUint64(text.size());
    item["checksum"].SetString(sha256Text(text).c_str(), document.GetAllocator());
  });
}

std::string rangeOf(const FileIndex::Entry& entry) {
  return "bytes=" + std::to_string(entry.offset) + "-" + std::to_string(entry.offset + entry.length - 1);
}

// Temporary files a placement would have left beside the installed files.
std::vector<std::string> leftovers(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    if (entry.path().filename().string().find(".tmp") != std::string::npos) names.push_back(entry.path().string());
  return names;
}

// A repair of the game at 1.0 whose manifest comes from `cdn` and whose
// entries come from `hosts`, tried in order.
RESULT_CODE repairFrom(const CdnFolder& cdn, const std::string& manifestPath, const std::vector<std::string>& hosts,
                       RepairCounts& counts) {
  startManifestLoader(app_game, {&cdn}, manifestPath);
  RESULT_CODE result = manifestLoader(app_game)->wait();
  testing_support::useCdnHosts(hosts);
  if (result == SUCCESS)
    result = repairFolder(app_game, manifestLoader(app_game)->info, "1.0", componentDir(app_game), counts);
  clearManifestLoaders();
  return result;
}

bool logged(const std::vector<std::string>& lines, const std::string& start) {
  return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) { return line.rfind(start, 0) == 0; });
}

class Repair : public testing::Test {
 protected:
  void SetUp() override {
    keepTelemetryOff();
    forgetStalledHosts();
  }
  // Hosts a case marked would be passed over by the next test.
  void TearDown() override { forgetStalledHosts(); }

  testing_support::LauncherDirLock lock_;
  TestDriver driver_;
};

TEST_F(Repair, FetchesOnlyTheDamagedEntries) {
  const Tree game = largeGame();
  CdnFolder cdn;
  const std::string manifestPath = publishVersions(cdn, app_game, {{"1.0", game}});
  ASSERT_FALSE(manifestPath.empty());
  const FileIndex index = publishedIndex(cdn, manifestPath, "1.0");
  const size_t indexBytes = fs::file_size(publishedFile(cdn, manifestPath, "1.0/files.json"));

  Installed installed(app_game, "1.0", merged(game, {{"player-notes.txt", "left alone"}}));
  const fs::path folder = installed.folder();
  const std::string flipped = "d1/f1.dat";
  std::string bytes = testing_support::readFile(folder / flipped);
  bytes[bytes.size() / 2] ^= 0x20;
  testing_support::writeBytes(folder / flipped, bytes);
  fs::resize_file(folder / "d2/f2.dat", 10);
  testing_support::writeBytes(folder / "d3/f3.dat", game.at("d3/f3.dat") + "more");
  fs::remove(folder / "bin/game");
  fs::remove(folder / "d39/f2999.dat");
  const std::set<std::string> damaged{flipped, "d2/f2.dat", "d3/f3.dat", "bin/game", "d39/f2999.dat"};

  RepairCounts counts;
  ASSERT_EQ(runRepair(app_game, cdn, manifestPath, "1.0", counts), SUCCESS);
  EXPECT_EQ(differences(installed.tree(), merged(game, {{"player-notes.txt", "left alone"}})),
            std::vector<std::string>{});
  EXPECT_EQ(counts.checked, index.files.size());
  EXPECT_EQ(counts.repaired, damaged.size());

  // On the wire: one 206 per damaged entry, for exactly its bytes.
  std::set<std::string> expectedRanges;
  long long entryBytes = 0;
  for (const std::string& path : damaged) {
    expectedRanges.insert(rangeOf(entryOf(index, path)));
    entryBytes += static_cast<long long>(entryOf(index, path).length);
  }
  const auto requests = packageRequestsOf(cdn, manifestPath, damaged.size(), "1.0");
  std::set<std::string> ranges;
  long long served = 0;
  for (const auto& request : requests) {
    if (request.target.find("full.zip") == std::string::npos) continue;
    EXPECT_EQ(request.status, 206) << request.target;
    ranges.insert(request.range);
    served += request.bytes;
  }
  EXPECT_EQ(ranges, expectedRanges);
  EXPECT_EQ(served, entryBytes);
  EXPECT_EQ(counts.bytesFetched, static_cast<uint64_t>(entryBytes) + indexBytes);

  // Nothing is damaged any more: the second run fetches the index only.
  RepairCounts again;
  ASSERT_EQ(runRepair(app_game, cdn, manifestPath, "1.0", again), SUCCESS);
  EXPECT_EQ(again.repaired, 0u);
  EXPECT_EQ(again.bytesFetched, indexBytes);
}

TEST_F(Repair, IndexesThatCannotBeTrustedChangeNothing) {
  using Damage = std::function<void(const CdnFolder&, const std::string& manifestPath)>;
  const struct {
    const char* what;
    Damage damage;
    std::string version;  // the installed version the repair asks about
    RESULT_CODE result;
  } cases[] = {
      {"no index for the installed version", [](const CdnFolder&, const std::string&) {}, "0.9", INVALID_ITEM},
      {"no index published",
       [](const CdnFolder& cdn, const std::string& path) { dropIndexes(publishedFile(cdn, path)); }, "1.0",
       INVALID_ITEM},
      {"index damaged on the CDN",
       [](const CdnFolder& cdn, const std::string& path) {
         flipMiddleByte(publishedFile(cdn, path, "1.0/files.json"));
       },
       "1.0", FAIL_TO_DOWNLOAD},
      {"index with a path out of the folder",
       [](const CdnFolder& cdn, const std::string& path) {
         rewriteIndex(cdn, path, "1.0", [](FileIndex& index) { index.files.back().path = "../outside.txt"; });
       },
       "1.0", INVALID_FORMAT},
      {"index with an entry past the package",
       [](const CdnFolder& cdn, const std::string& path) {
         rewriteIndex(cdn, path, "1.0", [](FileIndex& index) { index.files.back().offset = index.packageSize; });
       },
       "1.0", INVALID_FORMAT},
      {"index of a package of another size",
       [](const CdnFolder& cdn, const std::string& path) {
         rewriteIndex(cdn, path, "1.0", [](FileIndex& index) { index.packageSize += 1; });
       },
       "1.0", FAIL_TO_DOWNLOAD},
      {"index whose digest is not the package's",
       [](const CdnFolder& cdn, const std::string& path) {
         rewriteIndex(cdn, path, "1.0", [](FileIndex& index) {
           for (FileIndex::Entry& entry : index.files)
             if (entry.path == "data/a.txt") entry.sha256 = sha256Text("edited by hand");
         });
       },
       "1.0", FAIL_TO_READ_ZIP_ITEM},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CdnFolder cdn;
    const std::string manifestPath = publishVersions(cdn, app_game, {{"1.0", kV1}});
    ASSERT_FALSE(manifestPath.empty());
    c.damage(cdn, manifestPath);
    Tree damaged = kV1;
    damaged["data/a.txt"] = "edited";
    Installed installed(app_game, "1.0", damaged);

    RepairCounts counts;
    EXPECT_STREQ(resultCodeName(runRepair(app_game, cdn, manifestPath, c.version, counts)), resultCodeName(c.result));
    EXPECT_EQ(installed.tree(), damaged);
    EXPECT_EQ(counts.repaired, 0u);
    EXPECT_FALSE(fs::exists(installed.folder().parent_path() / "outside.txt"));
    EXPECT_EQ(leftovers(installed.folder()), std::vector<std::string>{});
    // Only an index that names the package's own ranges reaches it.
    for (const auto& request : packageRequestsOf(cdn, manifestPath, 0, "1.0")) {
      if (request.target.find("full.zip") != std::string::npos) {
        EXPECT_EQ(request.status, 206);
      }
    }
  }
}

// The transfer of one entry takes only a 206 for the asked range of a package
// of the indexed size, and only bytes that decode to the indexed file.
TEST_F(Repair, EntryFetchTakesOnlyTheIndexedEntry) {
  CdnFolder cdn;
  const std::string manifestPath = publishVersions(cdn, app_game, {{"1.0", kV1}});
  ASSERT_FALSE(manifestPath.empty());
  const FileIndex index = publishedIndex(cdn, manifestPath, "1.0");
  const std::string package = manifestFolder(manifestPath) + "/1.0/full.zip";
  const std::string nginx = testing_support::folderBase(cdn, testing_support::cdn()["CDN_URL"]);
  using Edit = std::function<void(FileIndex::Entry&, uint64_t& packageSize)>;
  const Edit none = [](FileIndex::Entry&, uint64_t&) {};
  const struct {
    const char* what;
    std::string host;
    std::string path;
    Edit edit;
    RESULT_CODE result;
  } cases[] = {
      {"the entry", nginx, package, none, SUCCESS},
      {"a server that ignores the range and sends a whole file", testing_support::fault()["FAULT_URL"], "slow/20/1",
       none, FAIL_TO_DOWNLOAD},
      {"a package of another size", nginx, package, [](FileIndex::Entry&, uint64_t& size) { ++size; },
       FAIL_TO_DOWNLOAD},
      {"a range that misses the local header", nginx, package,
       [](FileIndex::Entry& entry, uint64_t&) { ++entry.offset; }, FAIL_TO_READ_ZIP_ITEM},
      {"a header that names another file", nginx, package,
       [](FileIndex::Entry& entry, uint64_t&) { entry.path = "data/b.txt"; }, FAIL_TO_READ_ZIP_ITEM},
      {"another digest", nginx, package, [](FileIndex::Entry& entry, uint64_t&) { entry.sha256 = sha256Text("other"); },
       FAIL_TO_READ_ZIP_ITEM},
      {"a larger size", nginx, package, [](FileIndex::Entry& entry, uint64_t&) { ++entry.size; },
       FAIL_TO_READ_ZIP_ITEM},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FileIndex::Entry entry = entryOf(index, "data/a.txt");
    uint64_t packageSize = index.packageSize;
    c.edit(entry, packageSize);
    testing_support::useCdnHosts({c.host});
    TempDir out;
    const fs::path destination = out.path() / "a.txt";
    testing_support::Capture capture;
    uint64_t fetched = 0;
    EXPECT_STREQ(resultCodeName(fetchPackageEntry(c.path, packageSize, entry, destination.native(), fetched)),
                 resultCodeName(c.result));
    if (c.result == SUCCESS) {
      EXPECT_EQ(testing_support::readFile(destination), "alpha");
      EXPECT_EQ(fetched, entry.length);
    }
    if (c.result == FAIL_TO_DOWNLOAD) {
      // Refused at the answer's headers: nothing of the body was taken.
      EXPECT_EQ(fs::file_size(destination), 0u);
      const auto lines = capture.logLines();
      EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                              [](const std::string& line) { return line.rfind("range answer refused", 0) == 0; }));
    }
  }
}

// A host that stalls in the middle of an entry is given up at the low-speed
// limit; the next host serves the entry's range from its start.
TEST_F(Repair, AStalledHostLeavesTheEntryToTheNextHost) {
  const testing_support::ScopedTransferSettings quick(testing_support::quickGiveUp());
  CdnFolder cdn;
  const std::string manifestPath = publishVersions(cdn, app_game, {{"1.0", kV1}});
  ASSERT_FALSE(manifestPath.empty());
  const FileIndex index = publishedIndex(cdn, manifestPath, "1.0");
  const FileIndex::Entry& entry = entryOf(index, "data/a.txt");
  const std::string package = manifestFolder(manifestPath) + "/1.0/full.zip";
  const std::string nginx = testing_support::folderBase(cdn, testing_support::cdn()["CDN_URL"]);
  // Ten bytes of the entry's local header at once, then a byte every half second.
  const std::string stalled = testing_support::dripBase(cdn, 10);
  testing_support::useCdnHosts({stalled, nginx});
  TempDir out;
  const fs::path destination = out.path() / "a.txt";
  testing_support::Capture capture;
  uint64_t fetched = 0;

  EXPECT_EQ(fetchPackageEntry(package, index.packageSize, entry, destination.native(), fetched), SUCCESS);

  EXPECT_EQ(testing_support::readFile(destination), "alpha");
  EXPECT_EQ(testing_support::triedUrls(capture.logLines()),
            (std::vector<std::string>{stalled + package, nginx + package}));
  const auto requests = testing_support::cdnRequests(testing_support::folderName(cdn) + package, 1);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].status, 206);
  EXPECT_EQ(requests[0].range,
            "bytes=" + std::to_string(entry.offset) + "-" + std::to_string(entry.offset + entry.length - 1));
}

// A host whose copy of the package serves an entry that does not check out
// loses that entry to the next host, and is tried last for the entries after
// it. An entry that no host serves right is left damaged and named, and the
// other damaged files are repaired all the same.
TEST_F(Repair, AnEntryRefusedOnOneHostComesFromTheNext) {
  CdnFolder cdn;
  const std::string manifestPath = publishVersions(cdn, app_game, {{"1.0", kV1}});
  ASSERT_FALSE(manifestPath.empty());
  const FileIndex index = publishedIndex(cdn, manifestPath, "1.0");
  const FileIndex::Entry& a = entryOf(index, "data/a.txt");
  // The last bytes of an entry are its compressed data.
  const uint64_t inA = a.offset + a.length - 1;
  const std::string package = manifestFolder(manifestPath) + "/1.0/full.zip";
  const std::string nginx = testing_support::folderBase(cdn, testing_support::cdn()["CDN_URL"]);
  const std::string wrongA = testing_support::flipBase(cdn, inA);
  const struct {
    const char* what;
    std::vector<std::string> hosts;
    RESULT_CODE result;
    std::vector<std::string> unrepaired;
    std::vector<std::string> tried;  // for the entries, in order; empty: not looked at
  } cases[] = {
      {"the first host serves it wrong, the second right", {wrongA, nginx}, SUCCESS, {},
       {wrongA + package, nginx + package, nginx + package}},
      {"every host serves it wrong", {wrongA, testing_support::flipBase(cdn, inA - 1)}, FAIL_TO_READ_ZIP_ITEM,
       {"data/a.txt"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    forgetStalledHosts();
    Tree damaged = kV1;
    damaged["data/a.txt"] = "edited";
    damaged["data/b.txt"] = "edited too";
    Installed installed(app_game, "1.0", damaged);
    testing_support::Capture capture;

    RepairCounts counts;
    EXPECT_STREQ(resultCodeName(repairFrom(cdn, manifestPath, c.hosts, counts)), resultCodeName(c.result));

    Tree expected = kV1;
    for (const std::string& path : c.unrepaired) expected[path] = damaged[path];
    EXPECT_EQ(installed.tree(), expected);
    EXPECT_EQ(counts.repaired, 2u - c.unrepaired.size());
    EXPECT_EQ(counts.unrepaired, c.unrepaired);
    EXPECT_EQ(leftovers(installed.folder()), std::vector<std::string>{});
    const auto lines = capture.logLines();
    EXPECT_TRUE(logged(lines, "entry data/a.txt from " + wrongA + package + " refused : "));
    for (const std::string& path : c.unrepaired)
      EXPECT_TRUE(logged(lines, "still damaged " + path + " (size) : FAIL_TO_READ_ZIP_ITEM")) << path;
    if (!c.tried.empty()) {
      std::vector<std::string> tried;
      for (const std::string& url : testing_support::triedUrls(lines))
        if (url.find("full.zip") != std::string::npos) tried.push_back(url);
      EXPECT_EQ(tried, c.tried);
    }
  }
}

// What stands where a repaired file or its folder belongs is the player's:
// it is moved aside, never deleted, and only once the file has been fetched
// and checked, so a fetch that fails leaves it where it was. A folder that is
// a link out of the game folder is read through but never written; what is
// damaged behind it is named with the link.
TEST_F(Repair, OddTreesKeepWhatThePlayerPutThere) {
  CdnFolder cdn;
  const std::string manifestPath = publishVersions(cdn, app_game, {{"1.0", kV1}});
  ASSERT_FALSE(manifestPath.empty());
  const FileIndex::Entry game = entryOf(publishedIndex(cdn, manifestPath, "1.0"), "bin/game");
  const std::string nginx = testing_support::folderBase(cdn, testing_support::cdn()["CDN_URL"]);
  const std::string root = _Util::toUtf8(componentDir(app_game));
  TempDir elsewhere;
  const fs::path linked = elsewhere.path() / "data";
  // data/ moved out of the game folder and linked back, with `a` as a.txt.
  const auto linkData = [&](const std::string& a) {
    return [&, a](const fs::path& folder) {
      fs::remove_all(linked);
      fs::copy(folder / "data", linked, fs::copy_options::recursive);
      fs::remove_all(folder / "data");
      testing_support::writeBytes(linked / "a.txt", a);
      fs::create_directory_symlink(linked, folder / "data");
    };
  };
  const auto folderForGame = [](const fs::path& folder) {
    fs::remove(folder / "bin/game");
    writeTree(folder, {{"bin/game", "<dir>"}, {"bin/game/save.dat", "mine"}});
  };
  Tree keptFolder = kV1;
  keptFolder["bin/game"] = "<dir>";
  keptFolder["bin/game/save.dat"] = "mine";
  const Tree throughLink = {{"bin", "<dir>"}, {"bin/game", kV1.at("bin/game")}, {"data", "<dir>"},
                            {"old_only.txt", kV1.at("old_only.txt")}};
  const struct {
    const char* what;
    std::function<void(const fs::path& folder)> arrange;
    std::string host;
    RESULT_CODE result;
    Tree expected;  // the game folder after the repair, not following links
    std::vector<std::string> unrepaired;
    std::string kept;  // what the log says was moved aside, if anything
  } cases[] = {
      {"a file where a folder belongs",
       [](const fs::path& folder) {
         fs::remove_all(folder / "data");
         testing_support::writeBytes(folder / "data", "the player's notes");
       },
       nginx, SUCCESS, merged(kV1, {{"data.aside00", "the player's notes"}}), {},
       "kept " + root + "data as " + root + "data.aside00 : data/a.txt belongs there"},
      {"a folder with a player's file where a file belongs", folderForGame, nginx, SUCCESS,
       merged(kV1, {{"bin/game.aside00", "<dir>"}, {"bin/game.aside00/save.dat", "mine"}}), {},
       "kept " + root + "bin/game as " + root + "bin/game.aside00 : bin/game belongs there"},
      {"the same, and the file is refused", folderForGame,
       testing_support::flipBase(cdn, game.offset + game.length - 1), FAIL_TO_READ_ZIP_ITEM, keptFolder, {"bin/game"},
       ""},
      {"a linked folder, nothing damaged", linkData("alpha"), nginx, SUCCESS, throughLink, {}, ""},
      {"a linked folder with a damaged file behind it, and another damaged file",
       [&](const fs::path& folder) {
         linkData("edited")(folder);
         fs::remove(folder / "bin/game");
       },
       nginx, INVALID_PARAM_DEST, throughLink, {"data/a.txt"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    forgetStalledHosts();
    Installed installed(app_game, "1.0", kV1);
    const fs::path folder = installed.folder();
    c.arrange(folder);
    testing_support::Capture capture;

    RepairCounts counts;
    EXPECT_STREQ(resultCodeName(repairFrom(cdn, manifestPath, {c.host}, counts)), resultCodeName(c.result));

    EXPECT_EQ(installed.tree(), c.expected);
    EXPECT_EQ(counts.unrepaired, c.unrepaired);
    EXPECT_EQ(leftovers(folder), std::vector<std::string>{});
    const auto lines = capture.logLines();
    if (!c.kept.empty()) {
      EXPECT_TRUE(logged(lines, c.kept)) << c.kept;
    }
    if (fs::is_symlink(folder / "data")) {
      EXPECT_EQ(testing_support::readFile(linked / "a.txt"), c.unrepaired.empty() ? "alpha" : "edited");
      EXPECT_EQ(testing_support::readFile(linked / "b.txt"), "kept as is");
      if (!c.unrepaired.empty()) {
        EXPECT_TRUE(logged(lines, "cannot repair data/a.txt : " + root + "data is a link that leads out of " + root));
      }
    }
  }
}

// The launcher's own files are replaced by its updates only: asked to
// repair them, the repair fetches nothing, not even the index.
TEST_F(Repair, TheLaunchersOwnFilesAreNotRepaired) {
  CdnFolder cdn;
  const std::string manifestPath = publishVersions(cdn, app_game, {{"1.0", kV1}});
  ASSERT_FALSE(manifestPath.empty());
  TempDir folder;
  writeTree(folder.path(), merged(kV1, {{"data/a.txt", "edited"}}));
  startManifestLoader(app_game, {&cdn}, manifestPath);
  ASSERT_EQ(manifestLoader(app_game)->wait(), SUCCESS);

  RepairCounts counts;
  EXPECT_EQ(repairFolder(launcher, manifestLoader(app_game)->info, "1.0", folder.str() + "/", counts), INVALID_ITEM);
  clearManifestLoaders();

  EXPECT_FALSE(isRepairable(launcher));
  EXPECT_EQ(readTree(folder.path()), merged(kV1, {{"data/a.txt", "edited"}}));
  EXPECT_EQ(counts.bytesFetched, 0u);
  EXPECT_TRUE(packageRequestsOf(cdn, manifestPath, 0, "1.0").empty());
}

// A patch that fails on a damaged installation applies once the files are
// repaired from the old version's index: the full package never travels.
TEST_F(Repair, PatchAppliesAfterTheOldVersionIsRepaired) {
  CdnFolder cdn;
  const std::string manifestPath = publishVersions(cdn, app_game, {{"1.0", kV1}, {"2.0", kV2}});
  ASSERT_FALSE(manifestPath.empty());
  Installed installed(app_game, "1.0", merged(kV1, kKept));
  testing_support::writeBytes(installed.folder() / "data/a.txt", "edited by hand");
  fs::remove(installed.folder() / "bin/game");
  testing_support::Capture capture;

  EXPECT_EQ(runUpdate(app_game, {&cdn}, manifestPath), SUCCESS);
  EXPECT_EQ(installed.tree(), merged(kV2, kKept));
  EXPECT_TRUE(records(installed.record(), "2.0")) << installed.record();
  // The patch was fetched once and applied on the second try.
  EXPECT_EQ(packageRequests(cdn, manifestPath, 1), std::vector<std::string>{"from-1.0.rtp 200"});
  const FileIndex old = publishedIndex(cdn, manifestPath, "1.0");
  std::set<std::string> oldRequests;
  for (const auto& request : packageRequestsOf(cdn, manifestPath, 3, "1.0"))
    oldRequests.insert(fs::path(request.target).filename().string() + " " + std::to_string(request.status) + " " +
                       request.range);
  EXPECT_EQ(oldRequests, (std::set<std::string>{"files.json 200 -", "full.zip 206 " + rangeOf(entryOf(old, "bin/game")),
                                                "full.zip 206 " + rangeOf(entryOf(old, "data/a.txt"))}));
  const auto lines = capture.logLines();
  EXPECT_TRUE(std::find(lines.begin(), lines.end(), "Update(app_game) retry the patch after repair") != lines.end());
  EXPECT_TRUE(std::none_of(lines.begin(), lines.end(),
                           [](const std::string& line) { return line == "Update(app_game) try to full update"; }));
}

}  // namespace
