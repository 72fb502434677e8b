// launcher-publish as a publisher runs it: the same published bytes whatever
// the number of threads, a killed run that leaves the published tree as it
// was, the progress on a terminal, on a pipe and with --quiet, and kept
// sources that changed after they were published.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/PatchTestSupport.h"
#include "tests/support/TestSupport.h"

namespace fs = std::filesystem;
using testing_support::FolderTree;
using testing_support::randomBytes;
using testing_support::TempDir;

namespace {

const char* const kGame = "prod/global/updates/quill/app/game";
// An amount of bytes as the progress shows it.
const std::string kBytes = "[0-9.]+ (B|KiB|MiB|GiB)";

// Text that deflate and zstd shrink, different for every seed.
std::string text(size_t size, uint32_t seed) {
  const std::string words = randomBytes(4096, seed);
  std::string out;
  for (size_t i = 0; out.size() < size; ++i)
    out += "line " + std::to_string(i) + " " + std::to_string(static_cast<unsigned char>(words[i % 4096])) + "\n";
  out.resize(size);
  return out;
}

// A few regions of `bytes` rewritten and a stretch inserted, as a new build
// of a large asset looks.
std::string edited(std::string bytes, uint32_t seed) {
  for (size_t at = bytes.size() / 5; at + 3000 < bytes.size(); at += bytes.size() / 4)
    bytes.replace(at, 3000, randomBytes(3000, seed++));
  bytes.insert(bytes.size() / 3, randomBytes(5000, seed));
  return bytes;
}

struct Versions {
  FolderTree v1, v2;
};

// Two versions with a large file edited (several zip pieces), a text file
// that deflate shrinks, small files changed, added and removed.
Versions gameVersions(size_t largeSize) {
  Versions versions;
  const std::string large = randomBytes(largeSize, 1);
  versions.v1 = {{"data/large.pak", large},    {"data/notes.txt", text(300000, 2)}, {"bin/game", text(40000, 3)},
                 {"old.txt", "removed in 2.0"}, {"empty", std::nullopt}};
  versions.v2 = {{"data/large.pak", edited(large, 9)}, {"data/notes.txt", text(310000, 4)},
                 {"bin/game", text(40000, 3) + "v2"},   {"new/added.bin", randomBytes(70000, 5)},
                 {"empty", std::nullopt}};
  return versions;
}

testing_support::ProcessResult publish(const std::vector<std::string>& args) {
  std::vector<std::string> argv{LAUNCHER_PUBLISH_EXE, "component", "app_game"};
  argv.insert(argv.end(), args.begin(), args.end());
  return testing_support::runProgram(argv, {}, 300);
}

// What the CDN serves: every file but the kept sources and their records,
// which name inodes and times.
testing_support::Tree served(const fs::path& cdn) {
  testing_support::Tree tree = testing_support::tree(cdn);
  std::erase_if(tree, [](const auto& entry) { return entry.first.find("/.sources") != std::string::npos; });
  return tree;
}

TEST(PublisherTool, SameBytesWhateverTheThreadCount) {
  TempDir tmp;
  const Versions versions = gameVersions((2 << 20) + 5000);
  testing_support::writeTree(tmp.path() / "1.0", versions.v1);
  testing_support::writeTree(tmp.path() / "2.0", versions.v2);
  std::vector<testing_support::Tree> published;
  for (const char* jobs : {"1", "4"}) {
    SCOPED_TRACE(jobs);
    const fs::path cdn = tmp.path() / (std::string("cdn-") + jobs);
    for (const char* version : {"1.0", "2.0"}) {
      const auto run = publish({version, (tmp.path() / version).string(), cdn.string(), "-j", jobs, "--quiet"});
      ASSERT_EQ(run.exitCode, 0) << run.err;
    }
    published.push_back(served(cdn));
  }
  ASSERT_TRUE(published[0].count(std::string(kGame) + "/2.0/from-1.0.rtp"));
  for (size_t i = 1; i < published.size(); ++i) {
    for (const auto& [name, content] : published[0]) {
      const auto other = published[i].find(name);
      ASSERT_NE(other, published[i].end()) << name;
      EXPECT_TRUE(other->second == content) << name << " differs";
    }
    EXPECT_EQ(published[i].size(), published[0].size());
  }
}

// Killed while it zips and while it makes the patch, the publisher leaves
// the manifest, the packages and the kept sources as they were; only its
// staging folder stays behind, and the next run clears it.
TEST(PublisherTool, KilledRunLeavesThePublishedTreeAsItWas) {
  TempDir tmp;
  Versions versions = gameVersions(8 << 20);
  versions.v2["data/more.pak"] = randomBytes(24 << 20, 7);
  testing_support::writeTree(tmp.path() / "1.0", versions.v1);
  testing_support::writeTree(tmp.path() / "2.0", versions.v2);
  const fs::path cdn = tmp.path() / "cdn";
  const auto first = publish({"1.0", (tmp.path() / "1.0").string(), cdn.string(), "--quiet"});
  ASSERT_EQ(first.exitCode, 0) << first.err;
  const testing_support::Tree before = testing_support::tree(cdn);
  const std::string staging = std::string(kGame) + "/.staging-2.0";

  for (const char* stage : {"zipping: ", "patch from 1.0: "}) {
    SCOPED_TRACE(stage);
    const fs::path output = tmp.path() / "output.txt";
    {
      testing_support::ChildProcess run({LAUNCHER_PUBLISH_EXE, "component", "app_game", "2.0",
                                         (tmp.path() / "2.0").string(), cdn.string(), "-j", "1"},
                                        {}, output);
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
      while (testing_support::readFile(output).find(stage) == std::string::npos &&
             std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      run.signal(SIGKILL);
      ASSERT_EQ(run.wait(std::chrono::seconds(30)), 128 + SIGKILL) << testing_support::readFile(output);
    }
    testing_support::Tree after = testing_support::tree(cdn);
    EXPECT_TRUE(after.count(staging + "/"));
    std::erase_if(after, [&](const auto& entry) { return entry.first.rfind(staging, 0) == 0; });
    EXPECT_TRUE(after == before);
  }
  const auto again = publish({"2.0", (tmp.path() / "2.0").string(), cdn.string(), "--quiet"});
  EXPECT_EQ(again.exitCode, 0) << again.err;
  EXPECT_FALSE(fs::exists(cdn / staging));
  EXPECT_TRUE(fs::exists(cdn / kGame / "2.0/from-1.0.rtp"));
}

// Runs a program with its standard error on a pseudo-terminal; standard
// output is dropped. Returns what the terminal showed.
std::string runOnTerminal(const std::vector<std::string>& argv, int* exitCode) {
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  int terminal = -1;
  const pid_t pid = ::forkpty(&terminal, nullptr, nullptr, nullptr);
  if (pid == 0) {
    const int devNull = ::open("/dev/null", O_WRONLY);
    ::dup2(devNull, 1);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  std::string shown;
  char buffer[4096];
  ssize_t got = 0;
  // The terminal reads as ended (EIO) once the program and its children are gone.
  while ((got = ::read(terminal, buffer, sizeof(buffer))) > 0) shown.append(buffer, static_cast<size_t>(got));
  ::close(terminal);
  int status = 0;
  ::waitpid(pid, &status, 0);
  *exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return shown;
}

TEST(PublisherTool, ProgressOnATerminalOnAPipeAndQuiet) {
  TempDir tmp;
  Versions versions = gameVersions(1 << 20);
  versions.v2["data/more.pak"] = randomBytes(12 << 20, 7);
  testing_support::writeTree(tmp.path() / "1.0", versions.v1);
  testing_support::writeTree(tmp.path() / "2.0", versions.v2);
  const std::vector<std::string> stages{"zipping", "indexing", "keeping the sources", "checking 1.0",
                                        "patch from 1.0"};
  const auto freshCdn = [&](const std::string& name) {
    const fs::path cdn = tmp.path() / name;
    EXPECT_EQ(publish({"1.0", (tmp.path() / "1.0").string(), cdn.string(), "--quiet"}).exitCode, 0);
    return cdn.string();
  };
  // Every stage, in order, closed with its time.
  const auto expectStages = [&](const std::string& shown) {
    size_t from = 0;
    for (const std::string& stage : stages) {
      std::smatch closing;
      const std::string rest = shown.substr(from);
      ASSERT_TRUE(std::regex_search(rest, closing, std::regex(stage + ": (done|" + kBytes + ") in ")))
          << stage << " in\n" << shown;
      from += closing.position(0) + closing.length(0);
    }
  };

  {
    SCOPED_TRACE("terminal");
    int exitCode = -1;
    const std::string shown = runOnTerminal(
        {LAUNCHER_PUBLISH_EXE, "component", "app_game", "2.0", (tmp.path() / "2.0").string(), freshCdn("tty")},
        &exitCode);
    EXPECT_EQ(exitCode, 0) << shown;
    expectStages(shown);
    // Drawn in place: each new state of the line starts at its beginning.
    EXPECT_NE(shown.find("\rzipping: "), std::string::npos) << shown;
    EXPECT_NE(shown.find("\rpatch from 1.0: "), std::string::npos) << shown;
  }
  {
    SCOPED_TRACE("pipe");
    const auto run = publish({"2.0", (tmp.path() / "2.0").string(), freshCdn("pipe"), "-j", "1",
                              "--progress-every", "0.01"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    expectStages(run.err);
    EXPECT_EQ(run.err.find('\r'), std::string::npos);
    const std::regex line("(zipping|indexing|keeping the sources|checking 1\\.0|patch from 1\\.0)(|: done in .+|: " +
                          kBytes + " in .+|: " + kBytes + " of " + kBytes + " \\([0-9]+%\\)(, " + kBytes +
                          "/s(, .+ left)?)?)");
    size_t zipping = 0;
    for (const std::string& text : testing_support::splitLines(run.err, "\n")) {
      if (text.empty()) continue;
      EXPECT_TRUE(std::regex_match(text, line)) << text;
      zipping += text.rfind("zipping: ", 0) == 0 && text.find(" of ") != std::string::npos;
    }
    // The first line and at least one while it zips 13 MiB on one thread.
    EXPECT_GE(zipping, 2u) << run.err;
    EXPECT_NE(run.out.find("from-1.0.rtp: "), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("time: "), std::string::npos) << run.out;
  }
  {
    SCOPED_TRACE("quiet");
    const auto run = publish({"2.0", (tmp.path() / "2.0").string(), freshCdn("quiet"), "--quiet"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out.rfind("manifest: /", 0), 0u) << run.out;
  }
}

// Kept sources are links to the publisher's files where the volume allows:
// a source rewritten in place changes the kept version with it, and no
// patch is made from a version whose files are not the ones published. A
// source replaced by a new file leaves the kept one alone.
TEST(PublisherTool, KeptSourcesThatChangedAreNotPatchedFrom) {
  const struct {
    const char* what;
    bool inPlace;
  } cases[] = {{"rewritten in place", true}, {"replaced by a new file", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir tmp;
    const Versions versions = gameVersions(100000);
    testing_support::writeTree(tmp.path() / "1.0", versions.v1);
    testing_support::writeTree(tmp.path() / "2.0", versions.v2);
    const fs::path cdn = tmp.path() / "cdn";
    const auto first = publish({"1.0", (tmp.path() / "1.0").string(), cdn.string(), "--quiet"});
    ASSERT_EQ(first.exitCode, 0) << first.err;
    EXPECT_NE(first.out.find(" 0 copies"), std::string::npos) << first.out;

    const fs::path source = tmp.path() / "1.0/bin/game";
    if (!c.inPlace) fs::remove(source);
    std::ofstream(source, std::ios::binary | std::ios::trunc) << "rebuilt";
    const auto second = publish({"2.0", (tmp.path() / "2.0").string(), cdn.string(), "--quiet"});
    EXPECT_EQ(second.exitCode, 0) << second.err;
    const std::string manifest = testing_support::readFile(cdn / kGame / "app_game.json");
    if (c.inPlace) {
      EXPECT_NE(second.err.find("warning: " + (cdn / kGame / ".sources/1.0/bin/game").string() +
                                " is not the file published in 1.0"),
                std::string::npos)
          << second.err;
      EXPECT_EQ(manifest.find("from-1.0.rtp"), std::string::npos) << manifest;
    } else {
      EXPECT_EQ(second.err, "");
      EXPECT_NE(manifest.find("from-1.0.rtp"), std::string::npos) << manifest;
    }
  }
}

}  // namespace
