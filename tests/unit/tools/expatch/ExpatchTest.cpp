// The expatch tool as a user runs it: exit codes and messages.
#include <gtest/gtest.h>

#include "tests/support/PatchTestSupport.h"
#include "tests/support/TestSupport.h"

using testing_support::readTree;
using testing_support::runProgram;
using testing_support::TempDir;

namespace {

TEST(ExpatchTool, CreateListApplyAndErrors) {
  TempDir tmp;
  const std::string dir = tmp.str();
  testing_support::writeTree(tmp.path() / "old", {{"a.txt", "one"}, {"gone.txt", "bye"}});
  testing_support::writeTree(tmp.path() / "new", {{"a.txt", "one two"}, {"sub/b.txt", "new"}});
  testing_support::writeTree(tmp.path() / "target", {{"a.txt", "one"}, {"gone.txt", "bye"}});

  const auto created = runProgram({EXPATCH_EXE, "create", dir + "/old", dir + "/new", dir + "/p.exp"});
  ASSERT_EQ(created.exitCode, 0) << created.err;
  EXPECT_NE(created.err.find("patching: "), std::string::npos) << created.err;
  const auto quiet =
      runProgram({EXPATCH_EXE, "create", dir + "/old", dir + "/new", dir + "/quiet.exp", "-j", "3", "--quiet"});
  EXPECT_EQ(quiet.exitCode, 0);
  EXPECT_EQ(quiet.err, "");
  EXPECT_EQ(testing_support::readFile(tmp.path() / "quiet.exp"), testing_support::readFile(tmp.path() / "p.exp"));
  const auto listed = runProgram({EXPATCH_EXE, "list", dir + "/p.exp"});
  EXPECT_EQ(listed.exitCode, 0);
  for (const char* expected : {"add-dir", "change", "a.txt", "sub/b.txt", "remove"})
    EXPECT_NE(listed.out.find(expected), std::string::npos) << expected;
  const auto applied = runProgram({EXPATCH_EXE, "apply", dir + "/p.exp", dir + "/target"});
  EXPECT_EQ(applied.exitCode, 0) << applied.err;
  EXPECT_EQ(readTree(tmp.path() / "target"), readTree(tmp.path() / "new"));

  const struct {
    std::vector<std::string> args;
    int exitCode;
    const char* message;
  } failures[] = {
      {{}, 2, "usage"},
      {{"frobnicate"}, 2, "usage"},
      {{"apply", dir + "/p.exp"}, 2, "usage"},
      {{"create", dir + "/old", dir + "/new", dir + "/q.exp", "--level", "99"}, 2, "usage"},
      {{"create", dir + "/old", dir + "/new", dir + "/q.exp", "-j", "0"}, 2, "usage"},
      {{"create", dir + "/none", dir + "/new", dir + "/q.exp"}, 1, "not a folder"},
      {{"apply", dir + "/old/a.txt", dir + "/target"}, 1, "not a patch of this format"},
      {{"apply", dir + "/missing.exp", dir + "/target"}, 1, "EXAPATCH_FILE_NOT_FOUND"},
      {{"list", dir + "/old/a.txt"}, 1, "EXAPATCH_INVALID_PATCH_FILE"},
  };
  for (const auto& failure : failures) {
    std::vector<std::string> argv{EXPATCH_EXE};
    argv.insert(argv.end(), failure.args.begin(), failure.args.end());
    const auto run = runProgram(argv);
    EXPECT_EQ(run.exitCode, failure.exitCode) << run.err;
    EXPECT_NE(run.err.find(failure.message), std::string::npos) << run.err;
  }
  EXPECT_FALSE(std::filesystem::exists(tmp.path() / "q.exp"));
}

}  // namespace
