// A full game update killed with SIGKILL at many points, each time followed
// by a normal run: the player's kept entries and the installed game must come
// out exactly right every time. The kill points are system calls of the
// update thread (the renames that hold, restore, extract and write the
// record, the removals that clear) and of the thread that extracts the
// package beside the folder while it downloads, found in a traced run and hit with
// strace's fault injection, so each point is exact and repeatable.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "tests/e2e/EndToEndFixture.h"
#include "tests/support/ManifestEdit.h"

namespace fs = std::filesystem;
using testing_support::EndToEnd;
using testing_support::readFile;
using testing_support::runProgram;
using testing_support::Tree;

namespace {

const std::vector<std::string> kKeptNames{"AA.Storage", "windows", "Components", ".rum"};

void writeText(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// One traced call of the launcher.
struct Call {
  std::string thread;
  std::string name;
  std::vector<std::string> paths;  // its quoted arguments
  std::string arguments;
};

std::vector<Call> parseTrace(const std::string& text) {
  static const std::regex call(R"re(^(\d+) +(\w+)\((.*)$)re");
  static const std::regex quoted(R"re("((?:[^"\\]|\\.)*)")re");
  std::vector<Call> calls;
  for (const std::string& line : testing_support::splitLines(text, "\n")) {
    std::smatch match;
    if (!std::regex_match(line, match, call)) continue;
    Call parsed{match[1], match[2], {}, match[3]};
    const std::string& arguments = parsed.arguments;
    for (auto it = std::sregex_iterator(arguments.begin(), arguments.end(), quoted); it != std::sregex_iterator(); ++it)
      parsed.paths.push_back((*it)[1]);
    calls.push_back(parsed);
  }
  return calls;
}

bool startsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

// A kill point: the `ordinal`th call (from 1) of `name` in the update thread.
struct Point {
  std::string phase;
  std::string name;
  int ordinal;
};

class KillCampaign : public EndToEnd {
 protected:
  fs::path game() const { return install() / "Game"; }
  std::string gamePrefix() const { return game().string() + "/"; }
  std::string heldPrefix() const { return install().string() + "/Game.held/"; }
  std::string stagingPrefix() const { return install().string() + "/Game.streamed/"; }

  // The launcher under strace: traces `trace` into `output`, and with an
  // injection kills the process at that call.
  testing_support::ProcessResult traced(const std::string& trace, const fs::path& output,
                                        const std::string& inject = "") {
    std::vector<std::string> argv{STRACE_EXE, "-f", "-qq", "-o", output.string(), "-e", "trace=" + trace};
    if (!inject.empty()) argv.insert(argv.end(), {"-e", "inject=" + inject});
    argv.push_back((install() / "launcher.exe").string());
    return runProgram(argv, launchEnvironment(), 120);
  }

  // Which phase of the full update a call belongs to; empty for none.
  std::string phaseOf(const Call& call, bool restored) const {
    if (call.name == "rename" && call.paths.size() == 2) {
      const std::string& from = call.paths[0];
      const std::string& to = call.paths[1];
      if (startsWith(from, gamePrefix()) && startsWith(to, heldPrefix())) return "hold";
      if (startsWith(from, heldPrefix()) && startsWith(to, gamePrefix())) return "restore";
      if (to == gamePrefix() + "app_game_version.json") return "record";
      if (restored && startsWith(to, gamePrefix())) return "extract";
      return "";
    }
    // A file the extraction creates at its own name, with no rename after;
    // while the package downloads, beside the folder.
    if (call.name == "openat") {
      const bool creates = call.arguments.find("O_CREAT") != std::string::npos;
      if (creates && !call.paths.empty() && startsWith(call.paths[0], stagingPrefix())) return "stage";
      return restored && creates && !call.paths.empty() && startsWith(call.paths[0], gamePrefix()) ? "extract" : "";
    }
    if (!call.paths.empty() && startsWith(call.paths[0], gamePrefix()) && !restored) return "clear";
    return "";
  }

  // Spread over stage, hold, clear, restore, extract and the record write:
  // every hold and restore, six files staged while the package downloads,
  // six removals while clearing, six extracted files, the record. Staging
  // runs on a thread of its own; strace counts the calls of each thread,
  // and a kill at the same count of another thread is a kill while staging
  // all the same.
  std::vector<Point> choosePoints(const std::vector<Call>& calls) const {
    std::string worker;
    for (const Call& call : calls)
      if (worker.empty() && phaseOf(call, false) == "hold") worker = call.thread;
    std::map<std::pair<std::string, std::string>, int> ordinals;
    std::map<std::string, std::vector<Point>> byPhase;
    bool held = false, restored = false;
    for (const Call& call : calls) {
      const int ordinal = ++ordinals[{call.thread, call.name}];
      const std::string phase = phaseOf(call, restored);
      if (call.thread != worker && phase != "stage") continue;
      held = held || phase == "hold";
      restored = restored || phase == "restore";
      if (!phase.empty() && (phase != "clear" || held)) byPhase[phase].push_back({phase, call.name, ordinal});
    }
    std::vector<Point> points;
    for (const auto& [phase, candidates] : byPhase) {
      const size_t wanted = phase == "clear" || phase == "extract" || phase == "stage" ? 6 : candidates.size();
      for (size_t i = 0; i < wanted && i < candidates.size(); ++i)
        points.push_back(candidates[i * candidates.size() / wanted]);
    }
    return points;
  }

  // A run to its end, including the loader it starts: once the loader wrote
  // its record nothing writes into the installation any more.
  void runNormally() {
    fs::remove(install() / "Loader" / "launch-record.txt");
    const auto result = launch();
    EXPECT_EQ(result.exitCode, 2) << result.err;
    EXPECT_FALSE(launchRecord().empty());
  }

  // Everything the launcher wrote, as it was before the update.
  void snapshot() {
    fs::create_directories(scratch() / "before");
    fs::copy(install(), scratch() / "before/install", fs::copy_options::recursive);
    fs::copy(userData(), scratch() / "before/user", fs::copy_options::recursive);
  }
  void restoreSnapshot() {
    for (const auto& [live, saved] : {std::pair{install(), scratch() / "before/install"},
                                      std::pair{userData(), scratch() / "before/user"}}) {
      fs::remove_all(live);
      fs::copy(saved, live, fs::copy_options::recursive);
    }
  }

  // The game folder as the published 2.0 plus the player's entries, after a
  // normal run.
  void expectUpdated(const Tree& kept, const Tree& published) {
    Tree installed = testing_support::tree(game());
    Tree keptNow;
    for (auto it = installed.begin(); it != installed.end();) {
      const std::string top = it->first.substr(0, it->first.find('/'));
      if (std::find(kKeptNames.begin(), kKeptNames.end(), top) != kKeptNames.end()) {
        keptNow.insert(*it);
        it = installed.erase(it);
      } else {
        ++it;
      }
    }
    installed.erase("app_game_version.json");
    EXPECT_TRUE(keptNow == kept) << keptNow.size() << " kept entries instead of " << kept.size();
    EXPECT_TRUE(installed == published) << installed.size() << " game entries instead of " << published.size();
    EXPECT_EQ(version(game() / "app_game_version.json"), "2.0");
    EXPECT_FALSE(fs::exists(install() / "Game.held"));
    EXPECT_FALSE(fs::exists(install() / "Game.streamed"));
  }
};

TEST_F(KillCampaign, KilledFullGameUpdatesLoseNothing) {
  // Game builds of a few hundred files, so clearing and extracting take many
  // calls.
  for (const std::string version : {"1.0", "2.0"})
    for (int folder = 0; folder < 10; ++folder)
      for (int file = 0; file < 20; ++file)
        writeText(contentDir("app_game", version) / "levels" / std::to_string(folder) / (std::to_string(file) + ".dat"),
                  version + " level " + std::to_string(folder * 20 + file));
  publishAll("1.0");
  runNormally();
  ASSERT_EQ(version(game() / "app_game_version.json"), "1.0");

  // The player's entries: a nested save folder of a few thousand files and
  // the three small ones.
  for (int slot = 0; slot < 30; ++slot)
    for (int file = 0; file < 100; ++file)
      writeText(game() / "AA.Storage" / "saves" / ("slot" + std::to_string(slot)) / (std::to_string(file) + ".sav"),
                "save " + std::to_string(slot * 100 + file));
  writeText(game() / "windows" / "settings.ini", "[video]\nwidth=1920\n");
  writeText(game() / "Components" / "cache.bin", std::string(4096, '\x5a'));
  writeText(game() / ".rum" / "id", "run 7");
  Tree kept;
  for (const auto& [name, content] : testing_support::tree(game()))
    if (std::find(kKeptNames.begin(), kKeptNames.end(), name.substr(0, name.find('/'))) != kKeptNames.end())
      kept.insert({name, content});
  // No patch leads from 0.9: the update is a full one.
  writeText(game() / "app_game_version.json", R"({"update": {"name": "app_game", "version": "0.9", "path": "Game"}})");
  publish("app_game", "2.0");
  // The full update's steps are what is killed: without an index no update
  // by what changed comes first.
  publish_support::dropIndexes(cdnRoot() / fs::path(testing_support::manifestPath("app_game")).relative_path());
  const Tree published = testing_support::tree(contentDir("app_game", "2.0"));
  snapshot();

  const fs::path recording = scratch() / "recording.trace";
  ASSERT_EQ(traced("rename,unlink,unlinkat,rmdir,openat", recording).exitCode, 2);
  expectUpdated(kept, published);
  const std::vector<Point> points = choosePoints(parseTrace(readFile(recording)));
  std::map<std::string, int> perPhase;
  for (const Point& point : points) ++perPhase[point.phase];
  ASSERT_GE(points.size(), 20u);
  for (const char* phase : {"stage", "hold", "clear", "restore", "extract", "record"})
    EXPECT_GT(perPhase[phase], 0) << phase;

  for (const Point& point : points) {
    SCOPED_TRACE(point.phase + ": " + point.name + " #" + std::to_string(point.ordinal));
    restoreSnapshot();
    const auto killed =
        traced(point.name, scratch() / "kill.trace", point.name + ":signal=KILL:when=" + std::to_string(point.ordinal));
    // strace ends the way its launcher did.
    EXPECT_EQ(killed.exitCode, 128 + SIGKILL) << "the launcher was not killed";
    EXPECT_NE(version(game() / "app_game_version.json"), "2.0") << "killed after the update was complete";

    runNormally();
    expectUpdated(kept, published);
  }
  std::string summary;
  for (const auto& [phase, count] : perPhase) summary += " " + phase + "=" + std::to_string(count);
  std::printf("kill points:%s (%zu in all)\n", summary.c_str(), points.size());
}

}  // namespace
