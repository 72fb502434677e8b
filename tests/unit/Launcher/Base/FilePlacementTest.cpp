// File placement on real folders: reserved names, retiring files that cannot
// be deleted, replacing files, the free-space check, moving and clearing,
// the holding area of a full update and the sweep of retired files.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <set>

#include "Launcher/Base/FilePlacement.h"
#include "Launcher/Base/StoragePaths.h"
#include "Launcher/Driver/MainProcessWin.h"
#include "tests/support/Capture.h"
#include "tests/support/TestSupport.h"

namespace fs = std::filesystem;
using namespace Launcher;
using testing_support::Capture;
using testing_support::TempDir;

namespace {

using testing_support::Tree;
using testing_support::tree;

void writeText(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

std::string withDigits(const std::string& base, int n) { return base + (n < 10 ? "0" : "") + std::to_string(n); }

void makeFolders(const std::string& base, int count) {
  for (int n = 0; n < count; ++n) fs::create_directory(withDigits(base, n));
}

TEST(ReserveName, TakesTheFirstFreeTwoDigitName) {
  const struct {
    const char* suffix;
    int foldersInTheWay;
    bool staleFile;
    const char* expected;  // relative to the folder; empty for none
  } cases[] = {
      {"", 0, false, "a.bin.tmp00"},
      {"", 1, false, "a.bin.tmp01"},
      {"", 0, true, "a.bin.tmp00"},  // a stale file under the name is removed
      {".delete", 11, false, "a.bin.delete11"},
      {"", 100, false, ""},
  };
  for (const auto& c : cases) {
    TempDir tmp;
    const std::string path = tmp.str() + "/a.bin";
    const std::string base = path + (*c.suffix ? c.suffix : ".tmp");
    makeFolders(base, c.foldersInTheWay);
    if (c.staleFile) writeText(withDigits(base, 0), "stale");
    const NativeString reserved = reserveName(path, c.suffix);
    EXPECT_EQ(reserved, *c.expected ? tmp.str() + "/" + c.expected : "") << c.suffix << c.foldersInTheWay;
    if (!reserved.empty()) {
      EXPECT_FALSE(fs::exists(reserved));
    }
  }
  EXPECT_EQ(reserveName("abc"), "");
  EXPECT_EQ(reserveName(""), "");
}

TEST(DeleteOrRetire, DeletesOrRenamesAside) {
  // On POSIX a file in use can be deleted; a folder with content cannot be
  // deleted as a file but can be renamed, which is the case retiring is for.
  const auto busyFolder = [](const fs::path& dir) { writeText(dir / "x.bin/inside", "data"); };
  const struct {
    const char* what;
    std::function<void(const fs::path&)> setup;
    Tree after;
  } cases[] = {
      {"missing", [](const fs::path&) {}, {}},
      {"file", [](const fs::path& dir) { writeText(dir / "x.bin", "old"); }, {}},
      {"empty folder", [](const fs::path& dir) { fs::create_directory(dir / "x.bin"); }, {}},
      {"cannot delete", busyFolder, {{"x.bin.delete00/", ""}, {"x.bin.delete00/inside", "data"}}},
      {"first retire name taken",
       [&](const fs::path& dir) {
         busyFolder(dir);
         fs::create_directory(dir / "x.bin.delete00");
       },
       {{"x.bin.delete00/", ""}, {"x.bin.delete01/", ""}, {"x.bin.delete01/inside", "data"}}},
  };
  for (const auto& c : cases) {
    TempDir tmp;
    c.setup(tmp.path());
    EXPECT_EQ(deleteOrRetire(tmp.str() + "/x.bin"), SUCCESS) << c.what;
    EXPECT_EQ(tree(tmp.path()), c.after) << c.what;
  }
  // Every retire name taken: the folder stays as it was.
  TempDir tmp;
  busyFolder(tmp.path());
  makeFolders(tmp.str() + "/x.bin.delete", 100);
  EXPECT_EQ(deleteOrRetire(tmp.str() + "/x.bin"), FAIL_TO_DEL_RESERVE);
  EXPECT_EQ(testing_support::readFile(tmp.path() / "x.bin/inside"), "data");

  EXPECT_EQ(deleteOrRetire("abc"), FAIL_TO_DELTE_INVALID_PATH);
  EXPECT_EQ(deleteOrRetire(""), FAIL_TO_DELTE_INVALID_PATH);
}

// A folder the player made read-only is the player's to open again: the
// file goes. One that another file system is mounted on can neither go nor
// be renamed aside, which is reported.
TEST(DeleteOrRetire, ReadOnlyFolderOfOneselfOrAMountPoint) {
  {
    TempDir tmp;
    writeText(tmp.path() / "locked/x.bin", "old");
    ::chmod((tmp.path() / "locked").c_str(), 0555);
    EXPECT_EQ(deleteOrRetire(tmp.str() + "/locked/x.bin"), SUCCESS);
    EXPECT_EQ(tree(tmp.path()), (Tree{{"locked/", ""}}));
  }
  TempDir tmp;
  fs::create_directories(tmp.path() / "x.bin");
  testing_support::SmallVolume volume(tmp.path() / "x.bin", 1 << 20);
  if (!volume.mounted()) GTEST_SKIP() << volume.failure();
  EXPECT_EQ(deleteOrRetire(tmp.str() + "/x.bin"), FAIL_TO_DEL_RENAME);
  EXPECT_TRUE(fs::is_directory(tmp.path() / "x.bin"));
}

TEST(ReplaceFile, PutsTheNewFileInPlaceOrKeepsTheOld) {
  const auto source = [](const fs::path& dir) { writeText(dir / "new.part", "new"); };
  const auto sourceAndOld = [&](const fs::path& dir) {
    source(dir);
    writeText(dir / "app.dat", "old");
  };
  const struct {
    const char* what;
    std::function<void(const fs::path&)> setup;
    std::string source, destination;  // relative to the folder, except a destination of 3 characters
    RESULT_CODE result;
    Tree after;
  } cases[] = {
      {"no destination yet", source, "new.part", "app.dat", SUCCESS, {{"app.dat", "new"}}},
      {"replaces the old file", sourceAndOld, "new.part", "app.dat", SUCCESS, {{"app.dat", "new"}}},
      {"old entry cannot be deleted: stays retired",
       [&](const fs::path& dir) {
         source(dir);
         writeText(dir / "app.dat/inside", "old");
       },
       "new.part", "app.dat", SUCCESS,
       {{"app.dat", "new"}, {"app.dat.delete00/", ""}, {"app.dat.delete00/inside", "old"}}},
      {"missing source", [](const fs::path& dir) { writeText(dir / "app.dat", "old"); }, "new.part", "app.dat",
       FAIL_TO_RENAME_NOT_EXIST_SRC_FILE, {{"app.dat", "old"}}},
      {"destination too short", source, "new.part", "abc", FAIL_TO_RENAME_INVALID_DST_PATH, {{"new.part", "new"}}},
      {"destination folder missing", source, "new.part", "nowhere/app.dat", FAIL_TO_RENAME_DST,
       {{"new.part", "new"}}},
      // A folder cannot be renamed into itself: the final rename fails after
      // the old file was moved aside, and the old file comes back.
      {"final rename fails",
       [](const fs::path& dir) { writeText(dir / "src/app.dat", "old"); }, "src", "src/app.dat",
       FAIL_TO_RENAME_DST, {{"src/", ""}, {"src/app.dat", "old"}}},
  };
  for (const auto& c : cases) {
    TempDir tmp;
    c.setup(tmp.path());
    const std::string source = tmp.str() + "/" + c.source;
    const std::string destination = c.destination.size() <= 3 ? c.destination : tmp.str() + "/" + c.destination;
    Capture capture;
    EXPECT_EQ(replaceFile(source, destination), c.result) << c.what;
    EXPECT_EQ(tree(tmp.path()), c.after) << c.what;
    const auto failures = capture.events("FAIL_TO_RENAME_DST");
    ASSERT_EQ(failures.size(), c.result == FAIL_TO_RENAME_DST ? 1u : 0u) << c.what;
    if (c.result == FAIL_TO_RENAME_DST) {
      EXPECT_STREQ(failures[0]["LogClass"].GetString(), "error");
      EXPECT_EQ(failures[0]["~"]["s@src"].GetString(), source);
      EXPECT_EQ(failures[0]["~"]["s@dst"].GetString(), destination);
    }
  }
}

// A folder inside the launcher's folder (the test program's folder here)
// that cannot be created because a file is in the way; removed again.
class BlockedLauncherFolder {
 public:
  BlockedLauncherFolder() : blocker_(launcherDir() + "blocker-" + std::to_string(::getpid())) {
    writeText(blocker_, "x");
  }
  ~BlockedLauncherFolder() { fs::remove(blocker_); }
  std::string folder() const { return blocker_ + "/sub/"; }

 private:
  std::string blocker_;
};

TEST(CheckFreeSpace, FolderProblems) {
  TempDir tmp;
  writeText(tmp.path() / "blocker", "x");
  BlockedLauncherFolder blocked;
  const struct {
    std::string folder;
    RESULT_CODE result;
  } cases[] = {
      {"", INVALID_PARAM_DEST},
      {tmp.str() + "/made/on/demand/", SUCCESS},
      {tmp.str() + "/blocker/sub/", FAIL_TO_INIT_STORAGE},
      {blocked.folder(), FAIL_TO_CREATE_DIRECTORY},
  };
  for (const auto& c : cases) EXPECT_EQ(checkFreeSpace(c.folder, 0), c.result) << c.folder;
  EXPECT_TRUE(fs::is_directory(tmp.path() / "made/on/demand"));
}

uint64_t freeBytes(const fs::path& folder) {
  struct statvfs info;
  return ::statvfs(folder.c_str(), &info) == 0 ? static_cast<uint64_t>(info.f_bavail) * info.f_frsize : 0;
}

// The volume's free space moves with other programs; a check counts only
// when the free space was the same before and after it.
std::optional<RESULT_CODE> checkAgainstFreeSpace(const fs::path& folder, int64_t offset, uint64_t& required) {
  for (int attempt = 0; attempt < 1000; ++attempt) {
    const uint64_t before = freeBytes(folder);
    required = before + offset;
    const RESULT_CODE result = checkFreeSpace(folder.string(), required);
    if (freeBytes(folder) == before) return result;
  }
  return std::nullopt;
}

TEST(CheckFreeSpace, NeedsStrictlyMoreThanRequired) {
  const TempDir tmp(fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path());
  uint64_t required = 0;
  EXPECT_EQ(checkAgainstFreeSpace(tmp.path(), -1, required), SUCCESS);
  Capture capture;
  EXPECT_EQ(checkAgainstFreeSpace(tmp.path(), 0, required), NOT_ENOUGH_DISK_FREE_SPACE);
  const std::string amount = std::to_string(required);
  EXPECT_TRUE(capture.logged("Not Enough space " + amount + " < " + amount + " : " + tmp.str()));
  EXPECT_EQ(checkFreeSpace(tmp.str(), std::numeric_limits<uint64_t>::max()), NOT_ENOUGH_DISK_FREE_SPACE);
}

TEST(RenameCopyRemove, OnOneVolume) {
  TempDir tmp;
  const fs::path dir = tmp.path();
  writeText(dir / "a", "A");
  writeText(dir / "b", "B");
  writeText(dir / "folder/inside", "I");
  EXPECT_TRUE(renamePath((dir / "a").string(), (dir / "b").string()));
  EXPECT_TRUE(renamePath((dir / "folder").string(), (dir / "moved").string()));
  EXPECT_TRUE(copyFile((dir / "b").string(), (dir / "moved/inside").string()));
  EXPECT_EQ(tree(dir), (Tree{{"b", "A"}, {"moved/", ""}, {"moved/inside", "A"}}));
  EXPECT_FALSE(copyFile((dir / "missing").string(), (dir / "b").string()));
  EXPECT_FALSE(renamePath((dir / "b").string(), (dir / "moved").string()));  // a file cannot replace a folder
  EXPECT_EQ(tree(dir), (Tree{{"b", "A"}, {"moved/", ""}, {"moved/inside", "A"}}));
}

TEST(RenameCopyRemove, RemovePathTakesAnyKindOfEntry) {
  TempDir tmp;
  writeText(tmp.path() / "file", "x");
  writeText(tmp.path() / "folder/deep/er/file", "x");
  writeText(tmp.path() / "outside/kept", "x");
  fs::create_directory_symlink("outside", tmp.path() / "link");
  for (const char* name : {"file", "folder", "link", "missing"}) {
    EXPECT_TRUE(removePath(tmp.str() + "/" + name)) << name;
  }
  EXPECT_EQ(tree(tmp.path()), (Tree{{"outside/", ""}, {"outside/kept", "x"}}));
}

TEST(MovePath, ClearsTheTargetAndMakesItsFolder) {
  const struct {
    const char* what;
    std::function<void(const fs::path&)> setup;
    const char* target;
    bool moved;
    Tree after;
  } cases[] = {
      {"missing source", [](const fs::path&) {}, "t", false, {}},
      {"into new folders", [](const fs::path& dir) { writeText(dir / "s", "S"); }, "x/y/t", true,
       {{"x/", ""}, {"x/y/", ""}, {"x/y/t", "S"}}},
      {"over a folder tree",
       [](const fs::path& dir) {
         writeText(dir / "s", "S");
         writeText(dir / "t/old/file", "old");
       },
       "t", true, {{"t", "S"}}},
      {"folder over a file",
       [](const fs::path& dir) {
         writeText(dir / "s/inside", "S");
         writeText(dir / "t", "old");
       },
       "t", true, {{"t/", ""}, {"t/inside", "S"}}},
  };
  for (const auto& c : cases) {
    TempDir tmp;
    c.setup(tmp.path());
    EXPECT_EQ(movePath(tmp.str() + "/s", tmp.str() + "/" + c.target), c.moved) << c.what;
    EXPECT_EQ(tree(tmp.path()), c.after) << c.what;
  }
}

TEST(ClearFolder, LeavesAnEmptyFolder) {
  TempDir tmp;
  const fs::path folder = tmp.path() / "component";
  writeText(folder / "file", "x");
  writeText(folder / ".hidden", "x");
  writeText(folder / "sub/deeper/file", "x");
  fs::create_directories(folder / "empty");
  writeText(tmp.path() / "elsewhere/kept", "x");
  fs::create_directory_symlink("../elsewhere", folder / "link");
  EXPECT_TRUE(clearFolder(folder.string() + "/"));
  EXPECT_EQ(tree(tmp.path()), (Tree{{"component/", ""}, {"elsewhere/", ""}, {"elsewhere/kept", "x"}}));
}

// Read-only entries go like any other; an entry that cannot go (a folder
// another file system is mounted on) stays, the walk goes on past it, and
// the result says so, naming it.
TEST(ClearFolder, WalksOnPastWhatCannotGo) {
  TempDir tmp;
  const fs::path folder = tmp.path() / "component";
  writeText(folder / "a.bin", "x");
  writeText(folder / "locked/b.bin", "x");
  testing_support::setReadOnly(folder / "a.bin");
  testing_support::setReadOnly(folder / "locked/b.bin");
  testing_support::setReadOnly(folder / "locked");
  fs::create_directories(folder / "mounted");
  writeText(folder / "z.bin", "x");
  NativeString stuck;
  {
    testing_support::SmallVolume volume(folder / "mounted", 1 << 20);
    if (!volume.mounted()) {
      EXPECT_TRUE(clearFolder(folder.string() + "/", &stuck));
      EXPECT_EQ(tree(folder), Tree{});
      GTEST_SKIP() << volume.failure() << ": the entry that cannot go is not tried";
    }
    writeText(folder / "mounted/inside", "x");
    EXPECT_FALSE(clearFolder(folder.string() + "/", &stuck));
    EXPECT_EQ(tree(folder), (Tree{{"mounted/", ""}}));
  }
  EXPECT_EQ(stuck, (folder / "mounted").native());
}

// What a full update would remove: everything below the folder but the kept
// entries, folders after what they hold, links not followed.
TEST(ClearFolder, EntriesBelowLeaveOutTheKeptOnes) {
  TempDir tmp;
  const fs::path folder = tmp.path() / "Game";
  writeText(folder / "data/pack.bin", "x");
  writeText(folder / "AA.Storage/save.dat", "mine");
  writeText(tmp.path() / "elsewhere/file", "x");
  fs::create_directory_symlink("../elsewhere", folder / "link");
  std::vector<std::string> entries;
  for (const NativeString& path : entriesBelow(folder.string() + "/", {"AA.Storage"}))
    entries.push_back(fs::path(path).lexically_relative(folder).string());
  EXPECT_EQ(std::set<std::string>(entries.begin(), entries.end()),
            (std::set<std::string>{"data/pack.bin", "data", "link"}));
  const auto data = std::find(entries.begin(), entries.end(), "data");
  EXPECT_LT(std::find(entries.begin(), entries.end(), "data/pack.bin"), data);
}

TEST(ClearFolder, RefusesWhatIsNotAFolder) {
  TempDir tmp;
  writeText(tmp.path() / "file", "x");
  for (const std::string& folder : {std::string(), std::string("abc"), tmp.str() + "/missing", tmp.str() + "/file"})
    EXPECT_FALSE(clearFolder(folder)) << folder;
  EXPECT_EQ(tree(tmp.path()), (Tree{{"file", "x"}}));
}

// The entries a full game update keeps, as the update procedure names them.
const std::vector<NativeString> kKeptNames{"AA.Storage", "windows", "Components", ".rum"};

TEST(HoldingArea, HoldsAndRestoresExactlyThePresentEntries) {
  TempDir tmp;
  const fs::path folder = tmp.path() / "Game";
  const fs::path holding = tmp.path() / "Game.held";
  writeText(folder / "AA.Storage/settings", "mine");
  writeText(folder / "Components", "C");
  writeText(folder / "game.bin", "old build");

  HoldingArea area(folder.string() + "/");
  EXPECT_TRUE(area.hold(kKeptNames));
  EXPECT_EQ(area.heldNames(), (std::set<NativeString>{"AA.Storage", "Components"}));
  EXPECT_EQ(tree(folder), (Tree{{"game.bin", "old build"}}));
  EXPECT_EQ(tree(holding), (Tree{{"AA.Storage/", ""}, {"AA.Storage/settings", "mine"}, {"Components", "C"}}));

  EXPECT_TRUE(clearFolder(folder.string() + "/"));
  EXPECT_TRUE(area.restore());
  EXPECT_TRUE(area.heldNames().empty());
  EXPECT_EQ(tree(folder), (Tree{{"AA.Storage/", ""}, {"AA.Storage/settings", "mine"}, {"Components", "C"}}));
  EXPECT_FALSE(fs::exists(holding));
}

TEST(HoldingArea, TheHoldingFolderSitsBesideTheFolder) {
  EXPECT_EQ(holdingFolderOf("/opt/game/Game/"), "/opt/game/Game.held/");
  EXPECT_EQ(holdingFolderOf("/opt/game/Game"), "/opt/game/Game.held/");
  EXPECT_EQ(holdingFolderOf(""), "");
}

TEST(HoldingArea, RestoresWhenTheCleanupEndsEarly) {
  TempDir tmp;
  writeText(tmp.path() / "Game/windows/image.bmp", "bmp");
  {
    HoldingArea area(tmp.str() + "/Game/");
    EXPECT_TRUE(area.hold(kKeptNames));
    EXPECT_FALSE(fs::exists(tmp.path() / "Game/windows"));
  }
  EXPECT_EQ(tree(tmp.path()), (Tree{{"Game/", ""}, {"Game/windows/", ""}, {"Game/windows/image.bmp", "bmp"}}));
}

TEST(HoldingArea, AnEntryThatCannotGoBackStaysHeldAndIsNotRetried) {
  TempDir tmp;
  const fs::path folder = tmp.path() / "Game";
  writeText(folder / ".rum/id", "1");
  {
    HoldingArea area(folder.string() + "/");
    EXPECT_TRUE(area.hold(kKeptNames));
    // The folder became a file: nothing can move back into it.
    fs::remove_all(folder);
    writeText(folder, "in the way");
    EXPECT_FALSE(area.restore());
    EXPECT_EQ(area.heldNames(), std::set<NativeString>{".rum"});
    fs::remove(folder);
    fs::create_directory(folder);
  }
  EXPECT_TRUE(fs::is_empty(folder));
  EXPECT_EQ(testing_support::readFile(tmp.path() / "Game.held/.rum/id"), "1");
}

// Whenever an entry that exists cannot be held, hold says so and every entry
// is where it was: the caller must remove nothing.
TEST(HoldingArea, RefusesWhenAnEntryCannotBeSetAside) {
  const struct {
    const char* what;
    std::function<void(const fs::path& holding)> block;  // null: no holding folder at all
    Tree holdingAfter;                                    // as tree() shows it; empty: nothing there
  } cases[] = {
      {"no holding folder", nullptr, {}},
      {"a file where the holding folder goes",
       [](const fs::path& holding) { writeText(holding, "in the way"); }, {{"", "in the way"}}},
      {"entries an earlier run could not put back",
       [](const fs::path& holding) { writeText(holding / "AA.Storage/settings", "older"); },
       {{"AA.Storage/", ""}, {"AA.Storage/settings", "older"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir tmp;
    const fs::path folder = tmp.path() / "Game";
    const fs::path holding = tmp.path() / "Game.held";
    writeText(folder / "AA.Storage/settings", "mine");
    writeText(folder / ".rum/id", "1");
    const Tree before = tree(folder);
    if (c.block) c.block(holding);

    HoldingArea area(folder.string() + "/", c.block ? holding.string() + "/" : NativeString());
    EXPECT_FALSE(area.hold(kKeptNames));
    EXPECT_TRUE(area.heldNames().empty());
    EXPECT_EQ(tree(folder), before);
    if (c.holdingAfter.empty()) {
      EXPECT_FALSE(fs::exists(holding));
    } else if (fs::is_directory(holding)) {
      EXPECT_EQ(tree(holding), c.holdingAfter);
    } else {
      EXPECT_EQ(testing_support::readFile(holding), c.holdingAfter.at(""));
    }
  }
}

TEST(HoldingArea, NothingToHoldNeedsNoHoldingFolder) {
  TempDir tmp;
  writeText(tmp.path() / "Game/game.bin", "build");
  HoldingArea area(tmp.str() + "/Game/", NativeString());
  EXPECT_TRUE(area.hold(kKeptNames));
  EXPECT_TRUE(area.restore());
  EXPECT_EQ(tree(tmp.path()), (Tree{{"Game/", ""}, {"Game/game.bin", "build"}}));
}

// What a killed run left in the holding folder goes back at the next start;
// an entry whose name was taken meanwhile stays held rather than replace it.
TEST(RestoreHeldEntries, PutsBackWhatAKilledRunLeftHeld) {
  const struct {
    const char* what;
    Tree folder;   // below "Game/", before
    Tree holding;  // below "Game.held/", before
    bool result;
    Tree after;  // the whole test folder
  } cases[] = {
      {"nothing held", {{"game.bin", "b"}}, {}, true, {{"Game/", ""}, {"Game/game.bin", "b"}}},
      {"killed while holding: one held, one still in place",
       {{"windows/w.ini", "w"}, {"game.bin", "b"}},
       {{"AA.Storage/saves/1.sav", "s"}},
       true,
       {{"Game/", ""},
        {"Game/AA.Storage/", ""},
        {"Game/AA.Storage/saves/", ""},
        {"Game/AA.Storage/saves/1.sav", "s"},
        {"Game/game.bin", "b"},
        {"Game/windows/", ""},
        {"Game/windows/w.ini", "w"}}},
      {"killed after clearing the folder",
       {},
       {{"AA.Storage/s", "s"}, {".rum/r", "r"}},
       true,
       {{"Game/", ""}, {"Game/.rum/", ""}, {"Game/.rum/r", "r"}, {"Game/AA.Storage/", ""}, {"Game/AA.Storage/s", "s"}}},
      {"a held name taken again",
       {{"AA.Storage/new", "fresh"}},
       {{"AA.Storage/s", "s"}, {".rum/r", "r"}},
       false,
       {{"Game/", ""},
        {"Game/.rum/", ""},
        {"Game/.rum/r", "r"},
        {"Game/AA.Storage/", ""},
        {"Game/AA.Storage/new", "fresh"},
        {"Game.held/", ""},
        {"Game.held/AA.Storage/", ""},
        {"Game.held/AA.Storage/s", "s"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir tmp;
    fs::create_directories(tmp.path() / "Game");
    for (const auto& [name, text] : c.folder) writeText(tmp.path() / "Game" / name, text);
    for (const auto& [name, text] : c.holding) writeText(tmp.path() / "Game.held" / name, text);
    EXPECT_EQ(restoreHeldEntries(tmp.str() + "/Game/"), c.result);
    EXPECT_EQ(tree(tmp.path()), c.after);
  }
}

// Moves between the temp folder and /dev/shm, which are different volumes
// on a usual Linux machine.
class CrossVolume : public testing::Test {
 protected:
  void SetUp() override {
    struct stat shm, temp;
    if (::stat("/dev/shm", &shm) != 0 || ::stat(fs::temp_directory_path().c_str(), &temp) != 0 ||
        shm.st_dev == temp.st_dev) {
      GTEST_SKIP() << "needs /dev/shm on another volume than " << fs::temp_directory_path();
    }
    other_.emplace(fs::path("/dev/shm"));
  }

  TempDir here_;
  std::optional<TempDir> other_;
};

TEST_F(CrossVolume, RenameCopiesAndRemovesTheSource) {
  const fs::path there = other_->path();
  writeText(there / "file", "new");
  writeText(here_.path() / "target", "old");
  writeText(there / "folder/sub/inside", "I");
  fs::create_symlink("sub/inside", there / "folder/link");
  EXPECT_TRUE(renamePath((there / "file").string(), here_.str() + "/target"));
  EXPECT_TRUE(renamePath((there / "folder").string(), here_.str() + "/folder"));
  EXPECT_TRUE(tree(there).empty());
  EXPECT_EQ(tree(here_.path()), (Tree{{"folder/", ""},
                                      {"folder/link@", "sub/inside"},
                                      {"folder/sub/", ""},
                                      {"folder/sub/inside", "I"},
                                      {"target", "new"}}));
}

TEST_F(CrossVolume, FolderDoesNotLandOnAnExistingEntry) {
  const fs::path there = other_->path();
  writeText(there / "folder/inside", "new");
  writeText(here_.path() / "folder/inside", "old");
  EXPECT_FALSE(renamePath((there / "folder").string(), here_.str() + "/folder"));
  EXPECT_EQ(tree(there), (Tree{{"folder/", ""}, {"folder/inside", "new"}}));
  EXPECT_EQ(tree(here_.path()), (Tree{{"folder/", ""}, {"folder/inside", "old"}}));
}

TEST_F(CrossVolume, ReplaceCopiesAcrossVolumes) {
  const fs::path there = other_->path();
  writeText(there / "app.dat.part", "new");
  writeText(here_.path() / "app.dat", "old");
  EXPECT_EQ(replaceFile((there / "app.dat.part").string(), here_.str() + "/app.dat"), SUCCESS);
  EXPECT_EQ(tree(here_.path()), (Tree{{"app.dat", "new"}}));
}

// A kept entry is never copied: a holding folder on another volume refuses,
// and the folder keeps everything.
TEST_F(CrossVolume, HoldingOnAnotherVolumeRefuses) {
  const fs::path there = other_->path();
  writeText(here_.path() / "AA.Storage/settings", "mine");
  HoldingArea area(here_.str() + "/", (there / "held/").string());
  EXPECT_FALSE(area.hold(kKeptNames));
  EXPECT_TRUE(tree(there).empty());
  EXPECT_EQ(tree(here_.path()), (Tree{{"AA.Storage/", ""}, {"AA.Storage/settings", "mine"}}));
}

TEST(SweepDeleteLeftovers, DeletesRetiredFilesOnly) {
  TempDir tmp;
  for (const char* name : {"launcher.exe.delete00", "old.DELETE", "a.delete", "b.delete7", "c.delete123",
                           "keep.delete.txt", "launcher.exe"})
    writeText(tmp.path() / name, "x");
  writeText(tmp.path() / "dir.delete/inside", "x");
  Capture capture;
  sweepDeleteLeftovers(tmp.str() + "/");
  EXPECT_EQ(tree(tmp.path()), (Tree{{"b.delete7", "x"},
                                    {"c.delete123", "x"},
                                    {"dir.delete/", ""},
                                    {"dir.delete/inside", "x"},
                                    {"keep.delete.txt", "x"},
                                    {"launcher.exe", "x"}}));
  const auto lines = capture.logLines();
  EXPECT_EQ(std::set<std::string>(lines.begin(), lines.end()),
            (std::set<std::string>{"deleting " + tmp.str() + "/launcher.exe.delete00",
                                   "deleting " + tmp.str() + "/old.DELETE", "deleting " + tmp.str() + "/a.delete"}));
}

// A retired file beside the test program, removed by the test or the sweep.
class RetiredBesideLauncher {
 public:
  RetiredBesideLauncher() : path_(launcherDir() + "retired-" + std::to_string(::getpid()) + ".delete00") {}
  ~RetiredBesideLauncher() { fs::remove(path_); }
  const std::string& make() {
    writeText(path_, "old");
    return path_;
  }

 private:
  std::string path_;
};

TEST(SweepDeleteLeftovers, DriverSweepsAfterEveryExitEvent) {
  RetiredBesideLauncher retired;
  CMainProcess_Win driver(nullptr);
  Capture capture;
  for (RESULT_CODE result : {SUCCESS, USERCANCELED}) {
    const std::string path = retired.make();
    driver.sendExitEvent(result);
    EXPECT_FALSE(fs::exists(path)) << resultCodeName(result);
  }
  EXPECT_EQ(capture.events("launcher.exit").size(), 1u);
}

// A launcher that retired its old executable finds it gone after its next start.
// So does every component's folder, at any depth, of the names an update
// gives retired files; a player's own file of a similar name stays.
TEST(SweepDeleteLeftovers, LauncherSweepsItsFolderWhenItRuns) {
  TempDir tmp;
  const fs::path bin = tmp.path() / "bin";
  fs::create_directories(bin);
  fs::copy_file(LAUNCHER_EXE, bin / "launcher.exe");
  writeText(bin / "launcher.exe.delete00", "old launcher");
  writeText(bin / "readme.txt", "x");
  writeText(bin / "Game/data/pack.bin.delete00", "old pack");
  writeText(bin / "Components/deep/er/lib.dll.delete12", "old lib");
  writeText(bin / "Loader/Halvex.exe.DELETE03", "old loader");
  writeText(bin / "Game/mods/notes.delete", "the player's");
  testing_support::setReadOnly(bin / "Game/data/pack.bin.delete00");
  const auto result = testing_support::runProgram(
      {(bin / "launcher.exe").string()}, {{"XDG_RUNTIME_DIR", tmp.str()},
                                          {"XDG_DATA_HOME", (tmp.path() / "data").string()},
                                          {"VKS_LOG_LEVEL", "debug"},
                                          {"VKS_LOG_PATH", (tmp.path() / "log").string()}});
  EXPECT_EQ(result.exitCode, 2);
  EXPECT_FALSE(fs::exists(bin / "launcher.exe.delete00"));
  EXPECT_TRUE(fs::exists(bin / "readme.txt"));
  for (const char* swept : {"Game/data/pack.bin.delete00", "Components/deep/er/lib.dll.delete12",
                            "Loader/Halvex.exe.DELETE03"})
    EXPECT_FALSE(fs::exists(bin / swept)) << swept;
  EXPECT_EQ(testing_support::readFile(bin / "Game/mods/notes.delete"), "the player's");
  const std::string log = testing_support::readFile(tmp.path() / "log" / "Output.launcher.log");
  EXPECT_NE(log.find("[debug] deleting " + (bin / "launcher.exe.delete00").string() + "\r\n"), std::string::npos)
      << log;
}

}  // namespace
