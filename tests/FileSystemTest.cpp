// The small file-system helpers: answers for each kind of path, folder
// creation, removal, and how their failures are logged and reported.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "Capture.h"
#include "Launcher/Base/FilePlacement.h"
#include "Launcher/Base/FileSystem.h"
#include "TestDriver.h"
#include "TestSupport.h"

namespace fs = std::filesystem;
using namespace Launcher;
using testing_support::Capture;
using testing_support::native;
using testing_support::TempDir;

namespace {

void writeText(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Errors the standard library reports from system calls. On Windows they are
// system error numbers (a rename of a missing file), and a folder that still
// holds files is retried as a file after RemoveDirectory fails, so the
// refusal of that second try is what arrives.
#ifdef _WIN32
const std::error_code kRenameNotFound(2 /* ERROR_FILE_NOT_FOUND */, std::system_category());
const std::error_code kFolderNotEmpty(5 /* ERROR_ACCESS_DENIED */, std::system_category());
#else
const std::error_code kRenameNotFound(ENOENT, std::generic_category());
const std::error_code kFolderNotEmpty(ENOTEMPTY, std::generic_category());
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
  EXPECT_EQ(capture.logLines(), std::vector<std::string>{"create_directory : File exists"});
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
      {"create_directory", std::make_error_code(std::errc::file_exists), [&] { createDirectory((tmp.path() / "file").native()); }},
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
