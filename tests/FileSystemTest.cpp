// The small file-system helpers: answers for each kind of path, folder
// creation, removal, and how their failures are logged and reported.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "Capture.h"
#include "Launcher/Update/FilePlacement.h"
#include "Launcher/Update/FileSystem.h"
#include "TestDriver.h"
#include "TestSupport.h"

namespace fs = std::filesystem;
using namespace Launcher;
using testing_support::Capture;
using testing_support::TempDir;

namespace {

void writeText(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

TEST(FileSystemHelpers, AnswerForEachKindOfPath) {
  TempDir tmp;
  writeText(tmp.path() / "file", "x");
  fs::create_directory(tmp.path() / "dir");
  fs::create_symlink("loop", tmp.path() / "loop");
  fs::create_symlink("dir", tmp.path() / "dirlink");
  const struct {
    std::string path;
    bool exists, directory, file;
  } cases[] = {
      {tmp.str() + "/missing", false, false, false},
      {tmp.str() + "/file", true, false, true},
      {tmp.str() + "/file/child", false, false, false},
      {tmp.str() + "/dir", true, true, false},
      {tmp.str() + "/dir/", true, true, false},
      {tmp.str() + "/dirlink", true, true, false},
      // Errors of the file system count as "no".
      {tmp.str() + "/loop", false, false, false},
      {tmp.str() + "/" + std::string(300, 'n'), false, false, false},
      {"", false, false, false},
  };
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
  for (const auto& c : cases) EXPECT_EQ(parentPath(c.path), c.parent) << c.path;
}

TEST(FileSystemHelpers, EnsureDirectoriesCreatesEveryMissingLevel) {
  TempDir tmp;
  EXPECT_TRUE(ensureDirectories(tmp.str() + "/a/b/c/"));
  EXPECT_TRUE(fs::is_directory(tmp.path() / "a/b/c"));
  EXPECT_TRUE(ensureDirectories(tmp.str() + "/a/b"));
  EXPECT_FALSE(ensureDirectories(""));

  writeText(tmp.path() / "blocker", "x");
  Capture capture;
  EXPECT_FALSE(ensureDirectories(tmp.str() + "/blocker/sub/deeper"));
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
    std::string path;
    bool gone;
    int error;
  } cases[] = {
      {tmp.str() + "/file", true, 0},
      {tmp.str() + "/missing", true, 0},
      {tmp.str() + "/empty", true, 0},
      {tmp.str() + "/full", false, ENOTEMPTY},
      // Too short to be a real target: never touched.
      {"abc", false, 0},
      {"", false, 0},
  };
  for (const auto& c : cases) {
    std::error_code error;
    EXPECT_EQ(removeFile(c.path, &error), c.gone) << c.path;
    EXPECT_EQ(error.value(), c.error) << c.path;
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
  fs::create_symlink("loop", tmp.path() / "loop");
  const std::string missing = tmp.str() + "/missing";
  const struct {
    const char* where;
    int code;
    std::function<void()> fail;
  } cases[] = {
      {"exists", ELOOP, [&] { pathExists(tmp.str() + "/loop"); }},
      {"is_directory", ELOOP, [&] { isDirectory(tmp.str() + "/loop"); }},
      {"create_directory", EEXIST, [&] { createDirectory(tmp.str() + "/file"); }},
      {"remove", ENOTEMPTY, [&] { removeFile(tmp.str() + "/full"); }},
      {"rename", ENOENT, [&] { renamePath(missing, tmp.str() + "/target"); }},
      {"copyFile", ENOENT, [&] { copyFile(missing, tmp.str() + "/target"); }},
  };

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
      EXPECT_EQ(fields["l@code"].GetInt64(), c.code) << c.where;
      const std::string text = std::error_code(c.code, std::generic_category()).message();
      EXPECT_EQ(fields["s@desc"].GetString(), text) << c.where;
      EXPECT_TRUE(capture.logged(std::string(c.where) + " : " + text)) << c.where;
    }
  }
  // With the driver gone a failure is still logged, and reported to no one.
  Capture capture;
  EXPECT_FALSE(renamePath(missing, tmp.str() + "/target"));
  EXPECT_TRUE(capture.events("FileError").empty());
  EXPECT_EQ(capture.logLines().size(), 1u);
}

}  // namespace
