// The small file-system helpers: answers for each kind of path, folder
// creation, removal, how their failures are logged and reported, and the
// check of installed files against their recorded size and digest.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <map>

#include "Launcher/Base/FilePlacement.h"
#include "Launcher/Base/FileSystem.h"
#include "Launcher/Base/InstalledFileCheck.h"
#include "Util/File.h"
#include "tests/support/Capture.h"
#include "tests/support/PatchTestSupport.h"
#include "tests/support/TestDriver.h"
#include "tests/support/TestSupport.h"

namespace fs = std::filesystem;
using namespace Launcher;
using testing_support::Capture;
using testing_support::native;
using testing_support::TempDir;

namespace {

void writeText(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Errors the helpers report from system calls: system error numbers on
// Windows, errno values on POSIX.
#ifdef _WIN32
const std::error_code kRenameNotFound(2 /* ERROR_FILE_NOT_FOUND */, std::system_category());
const std::error_code kFolderNotEmpty(145 /* ERROR_DIR_NOT_EMPTY */, std::system_category());
const std::error_code kAlreadyExists(183 /* ERROR_ALREADY_EXISTS */, std::system_category());
#else
const std::error_code kRenameNotFound(ENOENT, std::generic_category());
const std::error_code kFolderNotEmpty(ENOTEMPTY, std::generic_category());
const std::error_code kAlreadyExists(EEXIST, std::generic_category());
#endif

TEST(FileSystemHelpers, AnswerForEachKindOfPath) {
  TempDir tmp;
  writeText(tmp.path() / "file", "x");
  fs::create_directory(tmp.path() / "dir");
  struct Case {
    NativeString path;
    bool exists, directory, file;
  };
  std::vector<Case> cases = {
      {(tmp.path() / "missing").native(), false, false, false},
      {(tmp.path() / "file").native(), true, false, true},
      {(tmp.path() / "file/child").native(), false, false, false},
      {(tmp.path() / "dir").native(), true, true, false},
      {(tmp.path() / "dir/").native(), true, true, false},
      // Errors of the file system count as "no".
      {(tmp.path() / std::string(300, 'n')).native(), false, false, false},
      {NativeString(), false, false, false},
  };
#ifndef _WIN32
  // The mingw runtime's std::filesystem cannot make links.
  fs::create_symlink("loop", tmp.path() / "loop");
  fs::create_symlink("dir", tmp.path() / "dirlink");
  cases.push_back({(tmp.path() / "dirlink").native(), true, true, false});
  cases.push_back({(tmp.path() / "loop").native(), false, false, false});
#endif
  for (const auto& c : cases) {
    EXPECT_EQ(pathExists(c.path), c.exists) << c.path;
    EXPECT_EQ(isDirectory(c.path), c.directory) << c.path;
    EXPECT_EQ(isExistingFile(c.path), c.file) << c.path;
  }
}

// What a folder holds, each entry's kind, without following links: a link
// to a folder is no folder to walk into, a dangling link still an entry.
TEST(FileSystemHelpers, ListingAndKindsDoNotFollowLinks) {
  TempDir tmp;
  writeText(tmp.path() / "file", "x");
  fs::create_directory(tmp.path() / "dir");
  std::map<NativeString, FolderEntry::Kind> expected = {{native("file"), FolderEntry::Kind::kFile},
                                                        {native("dir"), FolderEntry::Kind::kFolder}};
#ifndef _WIN32
  fs::create_directory_symlink("dir", tmp.path() / "dirlink");
  fs::create_symlink("missing", tmp.path() / "dangling");
  expected[native("dirlink")] = FolderEntry::Kind::kLink;
  expected[native("dangling")] = FolderEntry::Kind::kLink;
#endif
  std::vector<FolderEntry> entries;
  std::error_code error;
  ASSERT_TRUE(listFolder(tmp.path().native(), entries, error)) << error.message();
  std::map<NativeString, FolderEntry::Kind> listed;
  for (const FolderEntry& entry : entries) listed[entry.name] = entry.kind;
  EXPECT_EQ(listed, expected);
  for (const auto& [name, kind] : expected) EXPECT_EQ(entryKind((tmp.path() / name).native()), kind);
  EXPECT_EQ(entryKind((tmp.path() / "missing").native()), std::nullopt);
  EXPECT_EQ(fileSize((tmp.path() / "file").native()), 1u);
  EXPECT_EQ(fileSize((tmp.path() / "missing").native()), std::nullopt);

  EXPECT_FALSE(listFolder((tmp.path() / "missing").native(), entries, error));
  EXPECT_TRUE(error);
}

// Entries nested past 260 characters, which Windows takes only in the long
// form the helpers hand it: made, written, listed, measured and removed.
TEST(FileSystemHelpers, EntriesPastTheWindowsPathLimit) {
  TempDir tmp;
  fs::path deep = tmp.path();
  for (int level = 0; level < 12; ++level) deep /= "level-" + std::to_string(level) + "-of-a-deep-package";
  const NativeString file = (deep / "pack.bin").native();
  ASSERT_GT(file.size(), 300u);
  ASSERT_TRUE(ensureDirectories(deep.native()));
  EXPECT_TRUE(isDirectory(deep.native()));
  std::FILE* out = _Util::openFile(file, "wb");
  ASSERT_NE(out, nullptr);
  std::fputs("deep", out);
  std::fclose(out);
  EXPECT_TRUE(isExistingFile(file));
  EXPECT_EQ(fileSize(file), 4u);
  std::vector<FolderEntry> entries;
  std::error_code error;
  ASSERT_TRUE(listFolder(deep.native(), entries, error)) << error.message();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, native("pack.bin"));
  EXPECT_TRUE(pathAcceptable(file));
  EXPECT_TRUE(removePath((tmp.path() / "level-0-of-a-deep-package").native()));
  EXPECT_FALSE(entryExists((tmp.path() / "level-0-of-a-deep-package").native()));
}

// What an update must remove goes although it is read-only; an entry about
// to be replaced loses the attribute (POSIX: its folder, the player's own,
// gets the write bit that renaming needs).
TEST(FileSystemHelpers, ReadOnlyEntriesGoAndBecomeReplaceable) {
  TempDir tmp;
  fs::create_directory(tmp.path() / "locked");
  writeText(tmp.path() / "locked/old.bin", "old");
  writeText(tmp.path() / "locked/kept.bin", "kept");
  testing_support::setReadOnly(tmp.path() / "locked/old.bin");
  testing_support::setReadOnly(tmp.path() / "locked/kept.bin");
#ifndef _WIN32
  testing_support::setReadOnly(tmp.path() / "locked");
#endif
  EXPECT_TRUE(removeFile((tmp.path() / "locked/old.bin").native()));
  EXPECT_FALSE(fs::exists(tmp.path() / "locked/old.bin"));

  makeReplaceable((tmp.path() / "locked/kept.bin").native());
  EXPECT_FALSE(testing_support::isReadOnly(tmp.path() / "locked/kept.bin"));
  EXPECT_FALSE(testing_support::isReadOnly(tmp.path() / "locked"));
  EXPECT_EQ(testing_support::readFile(tmp.path() / "locked/kept.bin"), "kept");
}

// Names longer than the volume takes, and paths longer than the system's
// limit, are refused before anything is made; deep paths of short names are
// fine.
TEST(FileSystemHelpers, PathsTheSystemRefuses) {
  TempDir tmp;
  const auto under = [&](const std::string& relative) { return (tmp.path() / relative).native(); };
  std::string deep;
  while (deep.size() < 1000) deep += "folder-name/";
  EXPECT_TRUE(pathAcceptable(under(std::string(255, 'n'))));
  EXPECT_FALSE(pathAcceptable(under(std::string(256, 'n'))));
  EXPECT_FALSE(pathAcceptable(under("data/" + std::string(300, 'n') + "/pack.bin")));
  EXPECT_TRUE(pathAcceptable(under(deep + "pack.bin")));
  std::string tooDeep;
  while (tooDeep.size() < 40000) tooDeep += "folder-name/";
  EXPECT_FALSE(pathAcceptable(under(tooDeep + "pack.bin")));
  EXPECT_FALSE(fs::exists(tmp.path() / "data"));
}

TEST(FileSystemHelpers, ParentPath) {
  const struct {
    const char* path;
    const char* parent;
  } cases[] = {
      {"/a/b/c.txt", "/a/b"}, {"/a/b/", "/a"}, {"/a", "/"}, {"/", ""}, {"name", ""}, {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(parentPath(native(c.path)), native(c.parent)) << c.path;
}

TEST(FileSystemHelpers, EnsureDirectoriesCreatesEveryMissingLevel) {
  TempDir tmp;
  EXPECT_TRUE(ensureDirectories((tmp.path() / "a/b/c/").native()));
  EXPECT_TRUE(fs::is_directory(tmp.path() / "a/b/c"));
  EXPECT_TRUE(ensureDirectories((tmp.path() / "a/b").native()));
  EXPECT_FALSE(ensureDirectories(NativeString()));

  writeText(tmp.path() / "blocker", "x");
  Capture capture;
  EXPECT_FALSE(ensureDirectories((tmp.path() / "blocker/sub/deeper").native()));
  EXPECT_FALSE(fs::exists(tmp.path() / "blocker/sub"));
  EXPECT_EQ(capture.logLines(), std::vector<std::string>{"create_directory : " + kAlreadyExists.message()});
}

TEST(FileSystemHelpers, RemoveFileSaysWhetherThePathIsGone) {
  TempDir tmp;
  writeText(tmp.path() / "file", "x");
  fs::create_directories(tmp.path() / "empty");
  fs::create_directories(tmp.path() / "full");
  writeText(tmp.path() / "full/inside", "x");
  const struct {
    NativeString path;
    bool gone;
    std::error_code error;
  } cases[] = {
      {(tmp.path() / "file").native(), true, {}},
      {(tmp.path() / "missing").native(), true, {}},
      {(tmp.path() / "empty").native(), true, {}},
      {(tmp.path() / "full").native(), false, kFolderNotEmpty},
      // Too short to be a real target: never touched.
      {native("abc"), false, {}},
      {NativeString(), false, {}},
  };
  for (const auto& c : cases) {
    std::error_code error;
    EXPECT_EQ(removeFile(c.path, &error), c.gone) << c.path;
    EXPECT_EQ(error, c.error) << c.path << ": " << error.message();
  }
  EXPECT_TRUE(fs::exists(tmp.path() / "full/inside"));
}

// Every helper reports its failures under its own name to the driver whose
// initialize installed the callback, for as long as that driver lives.
TEST(FileSystemHelpers, FailuresReachTheDriverAsFileErrors) {
  TempDir tmp;
  writeText(tmp.path() / "file", "x");
  fs::create_directories(tmp.path() / "full");
  writeText(tmp.path() / "full/inside", "x");
  const NativeString missing = (tmp.path() / "missing").native();
  struct Case {
    const char* where;
    std::error_code code;
    std::function<void()> fail;
  };
  std::vector<Case> cases = {
      {"create_directory", kAlreadyExists, [&] { createDirectory((tmp.path() / "file").native()); }},
      {"remove", kFolderNotEmpty, [&] { removeFile((tmp.path() / "full").native()); }},
      {"rename", kRenameNotFound, [&] { renamePath(missing, (tmp.path() / "target").native()); }},
      {"copyFile", std::make_error_code(std::errc::no_such_file_or_directory), [&] { copyFile(missing, (tmp.path() / "target").native()); }},
  };
#ifndef _WIN32
  // The mingw runtime's std::filesystem cannot make links.
  fs::create_symlink("loop", tmp.path() / "loop");
  cases.push_back({"exists", std::make_error_code(std::errc::too_many_symbolic_link_levels), [&] { pathExists((tmp.path() / "loop").native()); }});
  cases.push_back({"is_directory", std::make_error_code(std::errc::too_many_symbolic_link_levels), [&] { isDirectory((tmp.path() / "loop").native()); }});
#endif

  {
    // The first capture installs its log sink; the driver's threads log.
    const Capture beforeThreads;
    TestDriver driver;
    ASSERT_EQ(driver.initialize(), 0);
    for (const auto& c : cases) {
      Capture capture;
      c.fail();
      const auto errors = capture.events("FileError");
      ASSERT_EQ(errors.size(), 1u) << c.where;
      const auto& fields = errors[0]["~"];
      EXPECT_STREQ(fields["s@where"].GetString(), c.where);
      EXPECT_EQ(fields["l@code"].GetInt64(), c.code.value()) << c.where;
      const std::string text = c.code.message();
      EXPECT_EQ(fields["s@desc"].GetString(), text) << c.where;
      EXPECT_TRUE(capture.logged(std::string(c.where) + " : " + text)) << c.where;
    }
  }
  // With the driver gone a failure is still logged, and reported to no one.
  Capture capture;
  EXPECT_FALSE(renamePath(missing, (tmp.path() / "target").native()));
  EXPECT_TRUE(capture.events("FileError").empty());
  EXPECT_EQ(capture.logLines().size(), 1u);
}

}  // namespace

// One checker for every case, in this order: what a check leaves behind (a
// stopped digest, a buffer of another file's bytes) must not change the next
// verdict.
TEST(InstalledFileCheck, VerdictForEachKindOfEntry) {
  using Verdict = InstalledFileCheck::Verdict;
  TempDir tmp;
  const std::string bytes = "the recorded bytes";
  const std::string large = testing_support::randomBytes((size_t{5} << 19) + 1, 7);  // 2.5 MiB and a byte
  writeText(tmp.path() / "same", bytes);
  writeText(tmp.path() / "edited", "the recorded bytez");
  writeText(tmp.path() / "short", "the recorded");
  writeText(tmp.path() / "empty", "");
  writeText(tmp.path() / "large", large);
  fs::create_directory(tmp.path() / "dir");
  struct Case {
    const char* name;
    const std::string& recorded;
    Verdict verdict;
  };
  std::vector<Case> cases = {
      {"same", bytes, Verdict::kSame},
      {"edited", bytes, Verdict::kOtherContent},
      {"short", bytes, Verdict::kOtherSize},
      {"missing", bytes, Verdict::kMissing},
      {"dir", bytes, Verdict::kMissing},
      {"same/below", bytes, Verdict::kMissing},
      {"large", large, Verdict::kSame},
      {"empty", std::string(), Verdict::kSame},
      {"large", bytes, Verdict::kOtherSize},
  };
#ifndef _WIN32
  // Links are followed, wherever they lead; a pipe is no file and is not
  // waited on.
  TempDir elsewhere;
  writeText(elsewhere.path() / "kept", bytes);
  fs::create_symlink(elsewhere.path() / "kept", tmp.path() / "link");
  fs::create_symlink("nowhere", tmp.path() / "dangling");
  ASSERT_EQ(::mkfifo((tmp.path() / "pipe").c_str(), 0600), 0);
  cases.push_back({"link", bytes, Verdict::kSame});
  cases.push_back({"dangling", bytes, Verdict::kMissing});
  cases.push_back({"pipe", bytes, Verdict::kOtherSize});
#endif
  InstalledFileCheck check;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uint64_t told = 0;
    const Verdict verdict = check.compare((tmp.path() / c.name).native(), c.recorded.size(),
                                          sha256Text(c.recorded), [&](size_t size) {
                                            told += size;
                                            return true;
                                          });
    EXPECT_EQ(verdict, c.verdict);
    if (verdict == Verdict::kSame) {
      EXPECT_EQ(told, c.recorded.size());
    }
    // A check stopped halfway leaves no trace in the next one.
    EXPECT_EQ(check.compare((tmp.path() / "large").native(), large.size(), sha256Text(large),
                            [](size_t) { return false; }),
              Verdict::kStopped);
  }
}
