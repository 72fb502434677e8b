// What stands in the way of an update on the player's machine, found before
// anything changes: a file another program holds (Windows), a folder another
// file system is mounted on (POSIX), a path the system cannot take. A
// read-only entry does not count: the update takes the attribute off.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "Launcher/Base/BlockedFile.h"
#include "Launcher/Base/FilePlacement.h"
#include "Launcher/Base/FileSystem.h"
#include "Launcher/Base/StoragePaths.h"
#include "expapply/FileIO.h"
#include "tests/support/Capture.h"
#include "tests/support/PatchTestSupport.h"
#include "tests/support/TestSupport.h"

namespace fs = std::filesystem;
using namespace Launcher;
using testing_support::Capture;
using testing_support::FileHold;
using testing_support::TempDir;

namespace {

TEST(BlockedFile, ProbeTellsWhatStandsInTheWay) {
  TempDir tmp;
  const fs::path file = tmp.path() / "pack.bin";
  testing_support::writeBytes(file, "pack");
  // Runs its clean-up when the case is done.
  struct Undo {
    std::function<void()> undo;
    ~Undo() {
      if (undo) undo();
    }
  };
  const struct {
    const char* what;
    std::function<std::shared_ptr<void>()> setUp;  // what it returns lives through the probe; null: not here
    fs::path path;
    RESULT_CODE result;
  } cases[] = {
      {"a free file", [] { return std::make_shared<Undo>(); }, file, SUCCESS},
      {"nothing there", [] { return std::make_shared<Undo>(); }, tmp.path() / "missing", SUCCESS},
      // As the launcher's own update finds its running executable: renamed
      // aside, it can be replaced.
      {"the running program's executable", [] { return std::make_shared<Undo>(); }, fs::path(exePath()),
       SUCCESS},
      {"a read-only file",
       [&] {
         testing_support::setReadOnly(file);
         return std::make_shared<Undo>(Undo{[&] { makeReplaceable(file.native()); }});
       },
       file, SUCCESS},
      {"held without sharing",
       [&]() -> std::shared_ptr<void> {
         auto hold = std::make_shared<FileHold>(file, false);
         return hold->held() ? hold : nullptr;
       },
       file, FILE_IN_USE},
      {"held sharing reading, not deletion",
       [&]() -> std::shared_ptr<void> {
         auto hold = std::make_shared<FileHold>(file, true);
         return hold->held() ? hold : nullptr;
       },
       file, FILE_IN_USE},
      {"a folder another file system is mounted on",
       [&]() -> std::shared_ptr<void> {
         fs::create_directories(tmp.path() / "mounted");
         auto volume = std::make_shared<testing_support::SmallVolume>(tmp.path() / "mounted", 1 << 20);
         return volume->mounted() ? volume : nullptr;
       },
       tmp.path() / "mounted", FILE_IN_USE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::shared_ptr<void> held = c.setUp();
    if (!held && c.result != SUCCESS) {
      GTEST_LOG_(INFO) << c.what << ": not on this platform or without the rights";
      continue;
    }
    std::error_code error;
    EXPECT_STREQ(resultCodeName(probeChange(c.path.native(), error)), resultCodeName(c.result));
    EXPECT_EQ(static_cast<bool>(error), c.result != SUCCESS) << error.message();
  }
}

// The first entry in the way is reported once: a log line, an error event
// named by the result, and the record the driver's box reads.
TEST(BlockedFile, TheFirstBlockIsReportedAndRemembered) {
  TempDir tmp;
  testing_support::writeBytes(tmp.path() / "free.bin", "x");
  const fs::path tooLong = tmp.path() / "data" / std::string(300, 'n');
  forgetBlockedFile();
  Capture capture;
  EXPECT_EQ(checkAcceptable({(tmp.path() / "free.bin").native(), tooLong.native(), (tmp.path() / "x").native()}),
            PATH_TOO_LONG);
  EXPECT_TRUE(capture.logged("PATH_TOO_LONG : " + tooLong.string()));
  const auto events = capture.events("PATH_TOO_LONG");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["~"]["s@path"].GetString(), tooLong.string());
  const std::optional<BlockedFile> block = lastBlockedFile();
  ASSERT_TRUE(block.has_value());
  EXPECT_EQ(block->result, PATH_TOO_LONG);
  EXPECT_EQ(block->path, tooLong.native());
  EXPECT_FALSE(fs::exists(tmp.path() / "data"));

  EXPECT_EQ(checkReplaceable({(tmp.path() / "free.bin").native(), (tmp.path() / "missing").native()}), SUCCESS);
  EXPECT_EQ(lastBlockedFile()->path, tooLong.native());
  forgetBlockedFile();
  EXPECT_FALSE(lastBlockedFile().has_value());

  FileHold hold(tmp.path() / "free.bin", false);
  if (!hold.held()) return;
  EXPECT_EQ(checkReplaceable({(tmp.path() / "free.bin").native()}), FILE_IN_USE);
  ASSERT_TRUE(lastBlockedFile().has_value());
  EXPECT_EQ(lastBlockedFile()->path, (tmp.path() / "free.bin").native());
  // The Restart Manager names this very program; Wine's names none.
  const std::vector<std::string>& programs = lastBlockedFile()->programs;
  if (!programs.empty()) EXPECT_EQ(programs, std::vector<std::string>{"unit_tests.exe"});
}

// A held file stays; the clean-up walks on past it and names it, and takes
// everything else, read-only or not. Windows only (POSIX: FilePlacementTest
// does the same with a mount point).
TEST(BlockedFile, ClearingWalksOnPastAHeldFile) {
  TempDir tmp;
  const fs::path folder = tmp.path() / "Game";
  fs::create_directories(folder / "data");
  testing_support::writeBytes(folder / "a.bin", "a");
  testing_support::writeBytes(folder / "data/pack.bin", "pack");
  testing_support::writeBytes(folder / "data/stale.bin", "stale");
  testing_support::writeBytes(folder / "z.bin", "z");
  testing_support::setReadOnly(folder / "data/stale.bin");
  FileHold hold(folder / "data/pack.bin", false);
  if (!hold.held()) GTEST_SKIP() << "nothing holds a file against removal here";
  NativeString stuck;
  EXPECT_FALSE(clearFolder(folder.native(), &stuck));
  EXPECT_EQ(stuck, (folder / "data" / "pack.bin").native());
  hold.release();
  EXPECT_EQ(testing_support::tree(folder),
            (testing_support::Tree{{"data/", ""}, {"data/pack.bin", "pack"}}));
  EXPECT_TRUE(clearFolder(folder.native()));
  EXPECT_TRUE(fs::is_empty(folder));
}

// A read-only file is replaced like any other and leaves no retired copy
// behind: on Windows neither a rename over it nor the removal of its copy
// would work with the attribute on (Wine allows the rename, not the removal).
TEST(BlockedFile, AReadOnlyFileIsReplacedWithoutLeftovers) {
  TempDir tmp;
  testing_support::writeBytes(tmp.path() / "pack.bin", "old");
  testing_support::writeBytes(tmp.path() / "pack.bin.tmp00", "new");
  testing_support::setReadOnly(tmp.path() / "pack.bin");
  EXPECT_EQ(replaceFile((tmp.path() / "pack.bin.tmp00").native(), (tmp.path() / "pack.bin").native()), SUCCESS);
  EXPECT_EQ(testing_support::tree(tmp.path()), (testing_support::Tree{{"pack.bin", "new"}}));
  EXPECT_FALSE(testing_support::isReadOnly(tmp.path() / "pack.bin"));
}

// The patch library's commit takes a read-only attribute off (POSIX: gives
// the player's folder its write bit) before it renames over an entry. Wine
// lets the rename through anyway, so the order is checked on a rename that
// fails: the attribute is gone all the same.
TEST(BlockedFile, PatchCommitTakesTheReadOnlyAttributeOffFirst) {
  TempDir tmp;
  const fs::path target = tmp.path() / "data" / "pack.bin";
  fs::create_directories(target.parent_path());
  testing_support::writeBytes(target, "old");
  testing_support::setReadOnly(target);
#ifndef _WIN32
  testing_support::setReadOnly(target.parent_path());
#endif
  EXPECT_FALSE(expapply::moveOver(tmp.path() / "missing", target));
  EXPECT_FALSE(testing_support::isReadOnly(target.parent_path()));
#ifdef _WIN32
  EXPECT_FALSE(testing_support::isReadOnly(target));
#endif
  EXPECT_TRUE(expapply::removeFile(target));
  EXPECT_FALSE(fs::exists(target));
}

}  // namespace
