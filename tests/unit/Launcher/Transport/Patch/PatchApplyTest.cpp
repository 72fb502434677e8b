// The launcher's applyRTP over the real patch library: result mapping,
// progress and cancel through the update host, "RTPatch.Error" events.
#include <gtest/gtest.h>

#include <rapidjson/document.h>

#include <unistd.h>

#include <filesystem>

#include "Launcher/Diagnostics/LogReporter.h"
#include "Launcher/Transport/Patch/PatchApply.h"
#include "expapply/create/Create.h"
#include "tests/support/PatchTestSupport.h"
#include "tests/support/TestHost.h"
#include "tests/support/TestSupport.h"

namespace fs = std::filesystem;
using namespace Launcher;
using _Util::NativeString;
using testing_support::readTree;
using testing_support::TempDir;
using testing_support::FolderTree;

namespace {

class ApplyRTPTest : public testing::Test {
 protected:
  void SetUp() override {
    cwd_ = fs::current_path();
    baseline_ = LogReporter::instance().queuedEvents().size();
    testing_support::writeTree(tmp_.path() / "old", {{"a.txt", "one\n"}, {"lib/x.so", std::string(5000, 'x')}});
    testing_support::writeTree(tmp_.path() / "new", {{"a.txt", "one\ntwo\n"}, {"lib/y.so", std::string(5000, 'y')}});
    expapply::CreateOptions options;
    options.level = 3;
    ASSERT_EQ(expapply::createPatch(tmp_.path() / "old", tmp_.path() / "new", patch(), options).error, "");
    fs::copy(tmp_.path() / "old", target(), fs::copy_options::recursive);
  }
  // applyRTP leaves the target as the current directory.
  void TearDown() override { fs::current_path(cwd_); }

  fs::path patch() const { return tmp_.path() / "p.exp"; }
  fs::path target() const { return tmp_.path() / "target"; }
  NativeString targetDir() const { return target().native() + NSTR("/"); }

  std::vector<rapidjson::Document> newEvents() {
    std::vector<rapidjson::Document> out;
    const auto all = LogReporter::instance().queuedEvents();
    for (size_t i = baseline_; i < all.size(); ++i) {
      rapidjson::Document event;
      event.Parse(all[i].c_str());
      if (std::string(event["LogName"].GetString()) == "RTPatch.Error") out.push_back(std::move(event));
    }
    return out;
  }

  TempDir tmp_;
  fs::path cwd_;
  size_t baseline_ = 0;
};

TEST_F(ApplyRTPTest, AppliesWithProgressThroughTheHost) {
  TestHost host;
  EXPECT_TRUE(patchLibraryAvailable());
  EXPECT_EQ(applyRTP(patch().native(), targetDir()), SUCCESS);
  EXPECT_EQ(readTree(target()), readTree(tmp_.path() / "new"));
  ASSERT_FALSE(host.progress.empty());
  EXPECT_FLOAT_EQ(host.progress.back(), 1.0f);
  EXPECT_EQ(fs::current_path(), target());
  EXPECT_TRUE(newEvents().empty());
}

TEST_F(ApplyRTPTest, CancelGivesUserCanceledAndKeepsTheFolder) {
  TestHost host;
  host.requestCancel();
  const FolderTree before = readTree(target());
  EXPECT_EQ(applyRTP(patch().native(), targetDir()), USERCANCELED);
  EXPECT_EQ(readTree(target()), before);
  EXPECT_TRUE(newEvents().empty());
}

TEST_F(ApplyRTPTest, FailuresAreMappedAndReported) {
  const std::string damaged = testing_support::readFile(patch()).substr(0, 100);
  testing_support::writeBytes(tmp_.path() / "damaged.exp", damaged);
  const struct {
    const char* name;
    fs::path patch;
    std::function<void()> spoil;
    RESULT_CODE result;
    const char* code;
    int64_t size;
  } cases[] = {
      {"patch missing", tmp_.path() / "missing.exp", [] {}, FAIL_TO_OPEN_RTP_STREAM, "EXAPATCH_FILE_NOT_FOUND", 0},
      {"patch damaged", tmp_.path() / "damaged.exp", [] {}, FAIL_TO_APPLY_RTP, "EXAPATCH_CORRUPT_PATCH_FILE",
       static_cast<int64_t>(damaged.size())},
      {"old file differs", patch(), [&] { testing_support::writeBytes(target() / "a.txt", "mine"); },
       FAIL_TO_APPLY_RTP, "EXAPATCH_INVALID_FILE_FOUND", static_cast<int64_t>(fs::file_size(patch()))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    baseline_ = LogReporter::instance().queuedEvents().size();
    c.spoil();
    EXPECT_EQ(applyRTP(c.patch.native(), targetDir()), c.result);
    const auto events = newEvents();
    ASSERT_EQ(events.size(), 1u);
    const auto& fields = events[0]["~"];
    EXPECT_STREQ(events[0]["LogClass"].GetString(), "error");
    EXPECT_STREQ(fields["s@error"].GetString(), "RTPatch.Error");
    EXPECT_STREQ(fields["s@api"].GetString(), "ExaPatchApplyDoEntireFile");
    EXPECT_EQ(fields["s@fn"].GetString(), c.patch.string());
    EXPECT_EQ(fields["l@fnSize"].GetInt64(), c.size);
    EXPECT_STREQ(fields["s@result"].GetString(), c.code);
  }
}

// A target that cannot be entered is no reason to patch the folder the
// process happens to be in, even one the patch fits.
TEST_F(ApplyRTPTest, ATargetThatCannotBeEnteredIsNotPatched) {
  const fs::path elsewhere = tmp_.path() / "elsewhere";
  fs::copy(tmp_.path() / "old", elsewhere, fs::copy_options::recursive);
  testing_support::writeBytes(tmp_.path() / "a-file", "not a folder");
  for (const fs::path& unusable : {tmp_.path() / "missing", tmp_.path() / "a-file"}) {
    SCOPED_TRACE(unusable.string());
    fs::current_path(elsewhere);
    const FolderTree before = readTree(elsewhere);
    TestHost host;
    EXPECT_EQ(applyRTP(patch().native(), unusable.native() + NSTR("/")), INVALID_PARAM_DEST);
    EXPECT_EQ(fs::current_path(), elsewhere);
    EXPECT_EQ(readTree(elsewhere), before);
    EXPECT_TRUE(newEvents().empty());
  }
}

TEST_F(ApplyRTPTest, MissingLibraryLeavesTheTargetAlone) {
  const fs::path probe = tmp_.path() / "bin" / "patch_probe";
  fs::create_directories(probe.parent_path());
  fs::copy_file(PATCH_PROBE_EXE, probe);
  const FolderTree before = readTree(target());
  const auto run = testing_support::runProgram({probe.string(), patch().string(), targetDir()});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out, "CANT_USE_PATCHLIB\n");
  EXPECT_EQ(readTree(target()), before);
}

// A full volume: made in a private mount namespace, so it needs root and
// vanishes with the child process.
TEST_F(ApplyRTPTest, FullDiskGivesNotEnoughSpaceAndKeepsTheFolder) {
  const fs::path small = tmp_.path() / "small";
  fs::create_directory(small);
  if (::geteuid() != 0 || testing_support::runProgram({"/usr/bin/unshare", "--mount", "--propagation", "private",
                                                       "/bin/mount", "-t", "tmpfs", "tmpfs", small.string()})
                                  .exitCode != 0)
    GTEST_SKIP() << "needs the right to mount a small file system";
  const fs::path bin = tmp_.path() / "bin";
  fs::create_directories(bin);
  fs::copy_file(PATCH_PROBE_EXE, bin / "patch_probe");
  fs::copy_file(fs::path(EXPATCH_EXE).parent_path() / "libexpapply.so", bin / "libexpapply.so");
  testing_support::writeTree(tmp_.path() / "big-old", {{"f", testing_support::randomBytes(100000, 1)}});
  testing_support::writeTree(tmp_.path() / "big-new", {{"f", testing_support::randomBytes(600000, 2)}});
  expapply::CreateOptions options;
  options.level = 1;
  ASSERT_EQ(expapply::createPatch(tmp_.path() / "big-old", tmp_.path() / "big-new", tmp_.path() / "big.exp", options)
                .error,
            "");
  const std::string script =
      "set -e; mount -t tmpfs -o size=400k tmpfs \"$1\"; cp -a \"$2/.\" \"$1/\"; \"$3\" \"$4\" \"$1/\"; "
      "cmp -s \"$1/f\" \"$2/f\" && echo unchanged; ls -A \"$1\"";
  const auto run = testing_support::runProgram({"/usr/bin/unshare", "--mount", "--propagation", "private", "/bin/sh", "-c", script,
                                                "sh", small.string(), (tmp_.path() / "big-old").string(),
                                                (bin / "patch_probe").string(), (tmp_.path() / "big.exp").string()});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out, "NOT_ENOUGH_DISK_FREE_SPACE\nunchanged\nf\n");
}

TEST(RTPProgress, AnswersAndScale) {
  TestHost host;
  const struct {
    uint32_t type;
    uint32_t value;
    uint32_t answer;
    std::vector<float> reported;
  } cases[] = {
      {3, 16384, 0, {0.5f}}, {3, 327, 0, {0.0f}},   {3, 32768, 0, {1.0f}}, {3, 0, 0, {0.0f}},
      {16, 100, 2, {}},      {17, 100, 2, {}},      {1, 100, 0, {}},       {4, 100, 0, {}},
  };
  for (const auto& c : cases) {
    host.progress.clear();
    uint32_t data[2] = {0, c.value};
    EXPECT_EQ(rtpProgress(c.type, data, nullptr), c.answer) << c.type << " " << c.value;
    EXPECT_EQ(host.progress, c.reported) << c.type << " " << c.value;
  }
  host.requestCancel();
  uint32_t data[2] = {0, 16384};
  for (const uint32_t type : {3u, 16u, 1u}) EXPECT_EQ(rtpProgress(type, data, nullptr), 1u) << type;
}

TEST(RTPCodeNames, KnownNamesAndNumbersOutsideTheTable) {
  const std::pair<int32_t, const char*> cases[] = {
      {0, "EXAPATCH_SUCCESS"},     {17, "EXAPATCH_USER_CANCEL"},        {20, "EXAPATCH_CORRUPT_PATCH_FILE"},
      {45, "EXAPATCH_REGSCRIPT_ERROR"}, {46, "[46]"}, {-1, "[-1]"},     {1000, "[1000]"},
  };
  for (const auto& [code, name] : cases) EXPECT_STREQ(exaPatchCodeName(code), name) << code;
}

}  // namespace
