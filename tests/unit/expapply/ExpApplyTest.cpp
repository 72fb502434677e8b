// The patch library end to end: patches made by the creation side, applied
// through the exported calls the launcher uses.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>

#include "expapply/create/Compress.h"
#include "expapply/create/Create.h"
#include "expapply/expapply.h"
#include "tests/support/PatchTestSupport.h"
#include "tests/support/TestSupport.h"

namespace fs = std::filesystem;
using expapply::Method;
using testing_support::readTree;
using testing_support::TempDir;
using testing_support::FolderTree;
using testing_support::writeTree;

namespace {

struct ApplyRun {
  uint32_t code = 0;
  std::vector<uint32_t> progress;
  size_t cancelAt = 0;  // answer cancel at this call (1-based); 0 never
  std::vector<std::string> blocked;  // "<reason> <stored path>" of each blocked report
};

uint32_t recordProgress(uint32_t type, void* data, void* user) {
  auto* run = static_cast<ApplyRun*>(user);
  if (type == EXAPATCH_CALLBACK_BLOCKED) {
    const auto* blocked = static_cast<const ExaPatchBlockedData*>(data);
    run->blocked.push_back(std::to_string(blocked->reason) + " " + blocked->path);
    return EXAPATCH_ANSWER_CONTINUE;
  }
  EXPECT_EQ(type, EXAPATCH_CALLBACK_PROGRESS);
  run->progress.push_back(static_cast<ExaPatchProgressData*>(data)->progress);
  return run->progress.size() == run->cancelAt ? EXAPATCH_ANSWER_CANCEL : EXAPATCH_ANSWER_CONTINUE;
}

// Applies the way the launcher does: stream, channel, buffering, whole file.
ApplyRun apply(const fs::path& patch, const fs::path& dir, size_t cancelAt = 0) {
  ApplyRun run;
  run.cancelAt = cancelAt;
  ExaPatchStream* stream = nullptr;
  const ExaPatchPathChar* paths[] = {patch.c_str()};
  run.code = ExaPatchApplyOpenFileArrayAsStreamW(&stream, paths, 1, EXAPATCH_STREAM_READ, 0);
  if (run.code != EXAPATCH_SUCCESS) return run;
  const uint32_t channel = ExaPatchApplyOpen();
  EXPECT_NE(channel, 0u);
  EXPECT_EQ(ExaPatchApplySetBuffering(channel, 0x4000, 0, 0), EXAPATCH_SUCCESS);
  run.code = ExaPatchApplyDoEntireFile(channel, stream, dir.string().c_str(), nullptr, nullptr, nullptr, 0,
                                       EXAPATCH_FLAG_PROGRESS, recordProgress, &run);
  EXPECT_EQ(ExaPatchApplyClose(channel), EXAPATCH_SUCCESS);
  EXPECT_EQ(ExaPatchApplyCloseStream(stream), EXAPATCH_SUCCESS);
  return run;
}

void makePatch(const fs::path& oldDir, const fs::path& newDir, const fs::path& patch, Method method = Method::kNone) {
  expapply::CreateOptions options;
  options.level = 3;
  options.method = method;
  const expapply::CreateResult result = expapply::createPatch(oldDir, newDir, patch, options);
  ASSERT_EQ(result.error, "");
}

// A crafted patch adding one file: it promises `promised` and its zstd
// payload decodes to `decoded`.
expapply::Entry writeAddPatch(const fs::path& patch, const std::string& path, const std::string& promised,
                              const std::string& decoded) {
  expapply::Entry entry;
  entry.op = expapply::Op::kAddFile;
  entry.path = path;
  entry.after = testing_support::stateOf(promised);
  entry.method = Method::kFull;
  testing_support::writeBytes(patch,
                              testing_support::craftPatch({entry}, {expapply::compressStream(decoded, 3).value()}));
  return entry;
}

// A binary that changed the way code does: bytes inserted and removed, and
// small edits spread over a stretch.
std::string edited(std::string bytes) {
  bytes.insert(50000, testing_support::randomBytes(1000, 7));
  bytes.erase(120000, 3000);
  for (size_t i = 150000; i < 160000; i += 997) bytes[i] = static_cast<char>(bytes[i] + 1);
  return bytes;
}

const std::string kText1 = "alpha\nbeta\n";
const std::string kText2 = "alpha\nbeta\ngamma\n";
const std::string kBinOld = testing_support::randomBytes(200000, 1);
const std::string kBinNew = edited(kBinOld);

struct FolderChange {
  const char* name;
  FolderTree before;
  FolderTree after;
};

const FolderChange kChanges[] = {
    {"add file", {}, {{"a.txt", kText1}}},
    {"change text", {{"a.txt", kText1}}, {{"a.txt", kText2}}},
    {"remove file", {{"a.txt", kText1}, {"keep", "k"}}, {{"keep", "k"}}},
    {"rename across folders", {{"d1/x.bin", kBinOld}}, {{"d2/y.bin", kBinOld}}},
    {"move and change", {{"old/lib.so", kBinOld}}, {{"new/lib.so", kBinNew}}},
    {"binary change", {{"bin/app", kBinOld}}, {{"bin/app", kBinNew}}},
    {"empty files", {{"e1", ""}, {"e2", "x"}}, {{"e1", "now"}, {"e2", ""}, {"e3", ""}}},
    {"nested folders added", {}, {{"a/b/c/d.txt", kText1}, {"a/b/e", std::nullopt}}},
    {"folders removed", {{"x/y/z.txt", kText1}, {"x/y/w", std::nullopt}, {"x/k", "k"}}, {}},
    {"file becomes folder", {{"p", kText1}}, {{"p/q.txt", kText2}}},
    {"folder becomes file", {{"p/q.txt", kText2}}, {{"p", kText1}}},
    {"contents swap", {{"a", kBinOld}, {"b", kBinNew}}, {{"a", kBinNew}, {"b", kBinOld}}},
    {"duplicated content", {{"a", kText1}}, {{"a", kText1}, {"b/c", kText1}}},
    {"nothing changed", {{"a", kText1}}, {{"a", kText1}}},
};

class PatchRoundTrip : public testing::TestWithParam<Method> {};

TEST_P(PatchRoundTrip, EveryFolderChangeAppliesAndAppliesAgain) {
  for (const FolderChange& change : kChanges) {
    SCOPED_TRACE(change.name);
    TempDir tmp;
    writeTree(tmp.path() / "old", change.before);
    writeTree(tmp.path() / "new", change.after);
    writeTree(tmp.path() / "target", change.before);
    makePatch(tmp.path() / "old", tmp.path() / "new", tmp.path() / "p.exp", GetParam());

    const ApplyRun first = apply(tmp.path() / "p.exp", tmp.path() / "target");
    ASSERT_EQ(first.code, EXAPATCH_SUCCESS);
    EXPECT_EQ(readTree(tmp.path() / "target"), readTree(tmp.path() / "new"));
    EXPECT_TRUE(std::is_sorted(first.progress.begin(), first.progress.end()));
    ASSERT_FALSE(first.progress.empty());
    EXPECT_EQ(first.progress.back(), EXAPATCH_PROGRESS_SCALE);

    // An already patched folder counts as done.
    EXPECT_EQ(apply(tmp.path() / "p.exp", tmp.path() / "target").code, EXAPATCH_SUCCESS);
    EXPECT_EQ(readTree(tmp.path() / "target"), readTree(tmp.path() / "new"));
  }
}

INSTANTIATE_TEST_SUITE_P(Methods, PatchRoundTrip,
                         testing::Values(Method::kNone, Method::kFull, Method::kDelta, Method::kZstdRef),
                         [](const testing::TestParamInfo<Method>& info) {
                           return info.param == Method::kNone ? std::string("smallest")
                                                              : std::string(expapply::methodName(info.param)) == "zstd-ref"
                                                                    ? std::string("zstd_ref")
                                                                    : std::string(expapply::methodName(info.param));
                         });

// Files are encoded at once on as many threads as asked, also with a window
// that holds one file at a time, at the default level where the thorough
// encodings run after the probes: the patch is the same bytes every time.
TEST(PatchThreads, SameBytesWhateverTheThreadCount) {
  TempDir tmp;
  FolderTree before, after;
  for (uint32_t i = 0; i < 6; ++i) {
    const std::string binary = testing_support::randomBytes(170000 + 5000 * i, 10 + i);
    const std::string file = "bin/lib" + std::to_string(i) + ".so";
    before[file] = binary;
    after[file] = edited(binary);
    after["text/" + std::to_string(i) + ".txt"] = std::string(3000 + 100 * i, static_cast<char>('a' + i)) + kText2;
  }
  before["moved/x.bin"] = kBinOld;
  after["here/x.bin"] = kBinOld;
  writeTree(tmp.path() / "old", before);
  writeTree(tmp.path() / "new", after);
  const struct {
    unsigned jobs;
    uint64_t windowBytes;
  } runs[] = {{1, uint64_t{256} << 20}, {2, uint64_t{256} << 20}, {5, uint64_t{256} << 20}, {3, 1}};
  std::vector<std::string> patches;
  for (const auto& run : runs) {
    SCOPED_TRACE(run.jobs);
    expapply::CreateOptions options;
    options.jobs = run.jobs;
    options.windowBytes = run.windowBytes;
    const fs::path patch = tmp.path() / ("p" + std::to_string(patches.size()) + ".exp");
    ASSERT_EQ(expapply::createPatch(tmp.path() / "old", tmp.path() / "new", patch, options).error, "");
    patches.push_back(testing_support::readFile(patch));
    EXPECT_TRUE(patches.back() == patches.front());
  }
  writeTree(tmp.path() / "target", before);
  ASSERT_EQ(apply(tmp.path() / "p0.exp", tmp.path() / "target").code, EXAPATCH_SUCCESS);
  EXPECT_EQ(readTree(tmp.path() / "target"), readTree(tmp.path() / "new"));
}

// A folder the patch is made for, and one where it fails partway: the first
// entries stage fine, a later one finds the wrong file.
class PatchTarget : public testing::Test {
 protected:
  void SetUp() override {
    const FolderTree before{{"a.txt", kText1}, {"b/bin", kBinOld}, {"gone", "g"}, {"z.txt", kText1}};
    const FolderTree after{{"a.txt", kText2}, {"b/bin", kBinNew}, {"c/new", kText1}, {"z.txt", kText2}};
    writeTree(tmp_.path() / "old", before);
    writeTree(tmp_.path() / "new", after);
    makePatch(tmp_.path() / "old", tmp_.path() / "new", patch());
  }

  fs::path patch() const { return tmp_.path() / "p.exp"; }
  fs::path target() const { return tmp_.path() / "target"; }
  void resetTarget() {
    fs::remove_all(target());
    fs::copy(tmp_.path() / "old", target(), fs::copy_options::recursive);
  }

  TempDir tmp_;
};

TEST_F(PatchTarget, WrongOldFilesAreRefusedAndNothingChanges) {
  const struct {
    const char* name;
    std::function<void(const fs::path&)> spoil;
    uint32_t code;
  } cases[] = {
      {"changed file differs", [](const fs::path& t) { testing_support::writeBytes(t / "z.txt", "other"); },
       EXAPATCH_INVALID_FILE_FOUND},
      {"changed file missing", [](const fs::path& t) { fs::remove(t / "z.txt"); }, EXAPATCH_FILE_NOT_FOUND},
      {"changed file is a folder",
       [](const fs::path& t) {
         fs::remove(t / "z.txt");
         fs::create_directory(t / "z.txt");
       },
       EXAPATCH_INVALID_FILE_FOUND},
      {"removed file differs", [](const fs::path& t) { testing_support::writeBytes(t / "gone", "user data"); },
       EXAPATCH_INVALID_FILE_FOUND},
      {"added file stands there with other content",
       [](const fs::path& t) { writeTree(t, {{"c/new", "mine"}}); }, EXAPATCH_INVALID_FILE_FOUND},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    resetTarget();
    c.spoil(target());
    const FolderTree before = readTree(target());
    EXPECT_EQ(apply(patch(), target()).code, c.code);
    EXPECT_EQ(readTree(target()), before);
  }
}

// An entry the apply must replace, remove or create but cannot now stops it
// before anything changes, and the callback hears which one and why: a name
// longer than the system takes, a file another program holds (Windows), a
// folder another file system is mounted on (POSIX, root). Once the way is
// clear the same patch applies.
TEST_F(PatchTarget, WhatCannotChangeNowStopsItBeforeAnyChange) {
  const std::string longName = "c/" + std::string(300, 'n');
  const fs::path longPatch = tmp_.path() / "long.exp";
  writeAddPatch(longPatch, longName, "new", "new");
  const struct {
    const char* what;
    fs::path patch;
    std::function<std::shared_ptr<void>(const fs::path& target)> block;  // null result: not here
    std::string blocked;
    bool appliesOnceClear;
  } cases[] = {
      {"a name longer than the system takes", longPatch, [](const fs::path&) { return std::make_shared<int>(); },
       "3 " + longName, false},
      {"a changed file held without sharing", patch(),
       [](const fs::path& target) -> std::shared_ptr<void> {
         auto hold = std::make_shared<testing_support::FileHold>(target / "z.txt", false);
         return hold->held() ? hold : nullptr;
       },
       "1 z.txt", true},
      {"a changed file held sharing reading only", patch(),
       [](const fs::path& target) -> std::shared_ptr<void> {
         auto hold = std::make_shared<testing_support::FileHold>(target / "a.txt", true);
         return hold->held() ? hold : nullptr;
       },
       "1 a.txt", true},
      {"a folder to remove with a file system mounted on it", tmp_.path() / "mounted.exp",
       [&](const fs::path& target) -> std::shared_ptr<void> {
         writeTree(tmp_.path() / "with", {{"old/x", "x"}});
         writeTree(tmp_.path() / "without", {});
         makePatch(tmp_.path() / "with", tmp_.path() / "without", tmp_.path() / "mounted.exp");
         fs::remove_all(target);
         writeTree(target, {{"old/x", "x"}});
         auto volume = std::make_shared<testing_support::SmallVolume>(target / "old", 1 << 20);
         if (!volume->mounted()) return nullptr;
         writeTree(target, {{"old/x", "x"}});
         return volume;
       },
       "1 old", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    resetTarget();
    std::shared_ptr<void> held = c.block(target());
    if (!held) {
      GTEST_LOG_(INFO) << c.what << ": not on this platform or without the rights";
      continue;
    }
    const FolderTree before = readTree(target());
    const ApplyRun run = apply(c.patch, target());
    EXPECT_EQ(run.code, EXAPATCH_FILE_MANIPULATION_FAILED);
    EXPECT_EQ(run.blocked, std::vector<std::string>{c.blocked});
    EXPECT_EQ(readTree(target()), before);
    held.reset();
    if (c.appliesOnceClear) {
      EXPECT_EQ(apply(c.patch, target()).code, EXAPATCH_SUCCESS);
      EXPECT_EQ(readTree(target()), readTree(tmp_.path() / "new"));
    }
  }
}

TEST_F(PatchTarget, CancelBeforeCommitLeavesFolderUnchanged) {
  resetTarget();
  const size_t calls = apply(patch(), target()).progress.size();
  ASSERT_GT(calls, 3u);
  for (size_t cancelAt = 1; cancelAt < calls; ++cancelAt) {
    SCOPED_TRACE(cancelAt);
    resetTarget();
    const FolderTree before = readTree(target());
    EXPECT_EQ(apply(patch(), target(), cancelAt).code, EXAPATCH_USER_CANCEL);
    EXPECT_EQ(readTree(target()), before);
  }
  // The last report comes after the commit; a cancel then is too late.
  resetTarget();
  EXPECT_EQ(apply(patch(), target(), calls).code, EXAPATCH_SUCCESS);
  EXPECT_EQ(readTree(target()), readTree(tmp_.path() / "new"));
}

TEST_F(PatchTarget, DamagedPatchesAreRefusedAndNothingChanges) {
  const std::string good = testing_support::readFile(patch());
  const fs::path bad = tmp_.path() / "bad.exp";
  resetTarget();
  const FolderTree before = readTree(target());
  const auto check = [&](const std::string& bytes, uint32_t expected, const std::string& what) {
    testing_support::writeBytes(bad, bytes);
    const uint32_t code = apply(bad, target()).code;
    EXPECT_EQ(code, expected) << what;
    EXPECT_EQ(readTree(target()), before) << what;
  };
  check("", EXAPATCH_INVALID_PATCH_FILE, "empty file");
  check("PK\x03\x04 not a patch at all", EXAPATCH_INVALID_PATCH_FILE, "other format");
  check(good.substr(0, 40), EXAPATCH_CORRUPT_PATCH_FILE, "cut inside the header");
  check(good.substr(0, good.size() / 2), EXAPATCH_CORRUPT_PATCH_FILE, "cut in half");
  check(good.substr(0, good.size() - 1), EXAPATCH_CORRUPT_PATCH_FILE, "last byte missing");
  check(good + "x", EXAPATCH_CORRUPT_PATCH_FILE, "a byte too many");
  // Every single flipped byte: the magic marks another format, anything else
  // is damage.
  for (size_t i = 0; i < good.size(); ++i) {
    std::string flipped = good;
    flipped[i] = static_cast<char>(flipped[i] ^ 0x5a);
    check(flipped, i < sizeof(expapply::kMagic) ? EXAPATCH_INVALID_PATCH_FILE : EXAPATCH_CORRUPT_PATCH_FILE,
          "byte " + std::to_string(i) + " flipped");
  }
}

// Patches the creator never writes: paths that would leave the target folder.
TEST(PatchPaths, PathsLeavingTheTargetAreRefused) {
  const std::string content = "evil";
  const char* paths[] = {"../evil",   "a/../../evil", "/tmp/evil", "a/./evil",           "",
                         "a//evil",   "a\\..\\evil",  "C:evil",    ".expapply-staging/x", "..",
                         "a/../evil", "evil/"};
  for (const char* path : paths) {
    SCOPED_TRACE(path);
    TempDir tmp;
    writeTree(tmp.path() / "target", {{"keep", "k"}});
    const FolderTree before = readTree(tmp.path());

    const expapply::Entry file = writeAddPatch(tmp.path() / "file.exp", path, content, content);
    EXPECT_EQ(apply(tmp.path() / "file.exp", tmp.path() / "target").code, EXAPATCH_INVALID_FILE_LIST);

    expapply::Entry copy = file;
    copy.path = "inside";
    copy.method = Method::kCopy;
    copy.base = path;
    copy.baseState = file.after;
    testing_support::writeBytes(tmp.path() / "copy.exp", testing_support::craftPatch({copy}, {}));
    EXPECT_EQ(apply(tmp.path() / "copy.exp", tmp.path() / "target").code, EXAPATCH_INVALID_FILE_LIST);

    fs::remove(tmp.path() / "file.exp");
    fs::remove(tmp.path() / "copy.exp");
    EXPECT_EQ(readTree(tmp.path()), before);
  }
}

// Well-formed streams that decode to something else than the entry promises.
TEST(PatchContent, OutputNotMatchingItsDigestIsDamage) {
  TempDir tmp;
  writeTree(tmp.path() / "target", {{"keep", "k"}});
  const FolderTree before = readTree(tmp.path() / "target");
  const std::string promised = "good";
  const std::string payloads[] = {"evil", "longer than promised", ""};
  for (const std::string& decoded : payloads) {
    writeAddPatch(tmp.path() / "p.exp", "file", promised, decoded);
    EXPECT_EQ(apply(tmp.path() / "p.exp", tmp.path() / "target").code, EXAPATCH_CORRUPT_PATCH_FILE) << decoded;
    EXPECT_EQ(readTree(tmp.path() / "target"), before);
  }
}

#ifndef _WIN32
// The mingw runtime's std::filesystem cannot make links.
TEST(PatchPaths, LinkedFoldersAreNotFollowed) {
  TempDir tmp;
  writeTree(tmp.path() / "outside", {{"secret", "s"}});
  writeTree(tmp.path() / "target", {});
  fs::create_directory_symlink(tmp.path() / "outside", tmp.path() / "target" / "link");
  writeAddPatch(tmp.path() / "p.exp", "link/planted", "evil", "evil");
  EXPECT_EQ(apply(tmp.path() / "p.exp", tmp.path() / "target").code, EXAPATCH_INVALID_FILE_LIST);
  EXPECT_EQ(readTree(tmp.path() / "outside"), (FolderTree{{"secret", "s"}}));
}
#endif

TEST(PatchCalls, BadArgumentsGetCodes) {
  TempDir tmp;
  ExaPatchStream* stream = nullptr;
  const fs::path missing = tmp.path() / "missing.exp";
  const ExaPatchPathChar* paths[] = {missing.c_str()};
  EXPECT_EQ(ExaPatchApplyOpenFileArrayAsStreamW(&stream, paths, 1, EXAPATCH_STREAM_READ, 0), EXAPATCH_FILE_NOT_FOUND);
  EXPECT_EQ(stream, nullptr);
  EXPECT_EQ(ExaPatchApplyOpenFileArrayAsStreamW(&stream, paths, 0, EXAPATCH_STREAM_READ, 0),
            EXAPATCH_INVALID_PARAMETER);
  EXPECT_EQ(ExaPatchApplySetBuffering(0, 0x4000, 0, 0), EXAPATCH_INVALID_HANDLE);
  EXPECT_EQ(ExaPatchApplyClose(0), EXAPATCH_INVALID_HANDLE);

  // A patch for a folder that is not there.
  writeTree(tmp.path() / "old", {});
  writeTree(tmp.path() / "new", {{"a", "a"}});
  makePatch(tmp.path() / "old", tmp.path() / "new", tmp.path() / "p.exp");
  EXPECT_EQ(apply(tmp.path() / "p.exp", tmp.path() / "nowhere").code, EXAPATCH_FILE_NOT_FOUND);
  EXPECT_FALSE(fs::exists(tmp.path() / "nowhere"));
}

}  // namespace
