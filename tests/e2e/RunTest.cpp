// The built launcher.exe as a player runs it: content published with
// launcher-publish, served by the local nginx, installed into a fresh folder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>

#include "tests/e2e/EndToEndFixture.h"
#include "tests/support/Collector.h"
#include "tests/support/ManifestEdit.h"

namespace fs = std::filesystem;
using testing_support::EndToEnd;
using testing_support::manifestPath;
using testing_support::readFile;
using testing_support::runProgram;

namespace {

// The package of the next launcher (it carries version 0.1.311.0) in `dir`,
// with the files that ship beside it taken from `install`.
fs::path nextLauncherPackage(const fs::path& dir, const fs::path& install) {
  fs::create_directories(dir);
  fs::copy_file(LAUNCHER_NEXT_EXE, dir / "launcher.exe");
  for (const char* file : {"libexpapply.so", "favicon.ico", "Launcher_bg.bmp"}) fs::copy_file(install / file, dir / file);
  return dir;
}

TEST_F(EndToEnd, FreshInstallThenNothingThenAPatch) {
  publishAll("1.0");
  const std::string key = "E2eCollectorKey0123456789abcdefghijklmno";
  testing_support::Collector collector(key);
  sendTelemetryTo(collector.url(), key);
  size_t mark = logLines();
  auto result = launch();
  EXPECT_EQ(result.exitCode, 2) << result.err;
  // The run's events reached the collector before the launcher ended.
  std::vector<std::string> names;
  std::string exitResult;
  for (const auto& batch : collector.batches()) {
    const rapidjson::Document events = testing_support::eventsOf(batch);
    for (const auto& event : events.GetArray()) {
      if (!event.HasMember("LogName") || !event["LogName"].IsString()) continue;
      names.emplace_back(event["LogName"].GetString());
      if (names.back() == "launcher.exit") exitResult = event["~"]["s@result"].GetString();
    }
  }
  for (const char* name : {"launcher.start", "DEVICE", "launcher.exit"})
    EXPECT_EQ(std::count(names.begin(), names.end(), name), 1) << name;
  EXPECT_EQ(exitResult, "SUCCESS");
  EXPECT_EQ(version(install() / "storage" / "app_loader_version.json"), "1.0");
  EXPECT_EQ(version(install() / "storage" / "app_components_version.json"), "1.0");
  EXPECT_EQ(version(install() / "storage" / "app_modules_version.json"), "1.0");
  EXPECT_EQ(version(install() / "Game" / "app_game_version.json"), "1.0");
  EXPECT_EQ(readFile(install() / "Game" / "version.txt"), "app_game 1.0\n");
  EXPECT_EQ(downloadsSince(mark).size(), 4u);
  EXPECT_FALSE(fs::exists(userData() / ".qztmp" / "VANTORI"));

  const std::string record = launchRecord();
  EXPECT_NE(record.find("cwd " + (install() / "Loader").string() + "\n"), std::string::npos) << record;
  for (const char* line : {"arg env=live\n", "arg brand=VANTORI\n", "arg clientId=VANTORI\n", "arg pathId=VANTORI\n",
                           "env QZ_ENV_LAUNCHER_VERSION=0.1.310\n", "env QZ_ENV_brandName=Vantori\n"})
    EXPECT_NE(record.find(line), std::string::npos) << line;
  EXPECT_TRUE(std::regex_search(record, std::regex("env QZ_RUM_PUID=[A-Za-z0-9+/]{22}==\n")));

  // Nothing new: only manifests travel.
  fs::remove(install() / "Loader" / "launch-record.txt");
  mark = logLines();
  result = launch();
  EXPECT_EQ(result.exitCode, 2);
  EXPECT_TRUE(downloadsSince(mark).empty());
  EXPECT_FALSE(launchRecord().empty());

  // The next game version arrives as a patch.
  publish("app_game", "1.1");
  mark = logLines();
  result = launch();
  EXPECT_EQ(result.exitCode, 2);
  EXPECT_EQ(version(install() / "Game" / "app_game_version.json"), "1.1");
  EXPECT_EQ(readFile(install() / "Game" / "version.txt"), "app_game 1.1\n");
  const auto fetched = downloadsSince(mark);
  ASSERT_EQ(fetched.size(), 1u);
  EXPECT_NE(fetched[0].find("from-1.0.rtp"), std::string::npos) << fetched[0];
}

// "repair" in any case and position checks every component against its
// release's file index after the updates, fetches the damaged game files
// alone, skips a component published without an index, and says so in the
// log and in one event per component it checked.
TEST_F(EndToEnd, RepairArgumentFetchesOnlyTheDamagedFiles) {
  publishAll("1.0");
  ASSERT_EQ(launch().exitCode, 2);
  publish_support::dropIndexes(cdnRoot() / fs::path(manifestPath("app_modules")).relative_path());
  const fs::path game = install() / "Game";
  const std::string pack = readFile(game / "data" / "pack.bin");
  std::ofstream(game / "data" / "pack.bin", std::ios::binary | std::ios::trunc) << pack.substr(0, pack.size() / 2);
  fs::remove(game / "version.txt");
  std::ofstream(game / "player-notes.txt") << "left alone";
  const std::string key = "E2eCollectorKey0123456789abcdefghijklmno";
  testing_support::Collector collector(key);
  sendTelemetryTo(collector.url(), key);
  fs::remove(install() / "Loader" / "launch-record.txt");
  const size_t mark = logLines();

  const auto result = launch("launcher.exe", {}, {"--from-support-desk", "RePair"});
  EXPECT_EQ(result.exitCode, 2) << result.err;
  EXPECT_EQ(readFile(game / "data" / "pack.bin"), pack);
  EXPECT_EQ(readFile(game / "version.txt"), "app_game 1.0\n");
  EXPECT_EQ(readFile(game / "player-notes.txt"), "left alone");
  EXPECT_FALSE(launchRecord().empty());
  const auto fetched = downloadsSince(mark);
  ASSERT_EQ(fetched.size(), 2u);
  for (const auto& line : fetched)
    EXPECT_NE(line.find("/app/game/1.0/full.zip HTTP/1.1\" 206 "), std::string::npos) << line;

  const std::string log = readFile(logFile());
  for (const char* line : {"Repair(app_loader) SUCCESS : version 1.0, checked 1, repaired 0, fetched ",
                           "Repair(app_components) SUCCESS : version 1.0, checked 2, repaired 0, fetched ",
                           "Repair(app_modules) skipped : no file index for version 1.0",
                           "Repair(app_game) SUCCESS : version 1.0, checked 2, repaired 2, fetched "})
    EXPECT_NE(log.find(line), std::string::npos) << line;
  std::map<std::string, std::string> repaired;
  for (const auto& batch : collector.batches()) {
    const rapidjson::Document events = testing_support::eventsOf(batch);
    for (const auto& event : events.GetArray()) {
      if (!event.HasMember("LogName") || std::string(event["LogName"].GetString()) != "launcher.repair") continue;
      const auto& fields = event["~"];
      repaired[fields["s@update_type"].GetString()] = std::string(fields["s@result"].GetString()) + " " +
                                                      std::to_string(fields["l@repaired"].GetUint64());
    }
  }
  EXPECT_EQ(repaired, (std::map<std::string, std::string>{
                          {"app_loader", "SUCCESS 0"}, {"app_components", "SUCCESS 0"}, {"app_game", "SUCCESS 2"}}));
}

// Every event of a real run carries the common fields the publisher sorts
// by, and arrives as valid UTF-8 also from a folder whose name is not.
TEST_F(EndToEnd, EveryEventCarriesTheCommonFields) {
  publishAll("1.0");
  const std::string key = "E2eCollectorKey0123456789abcdefghijklmno";
  testing_support::Collector collector(key);
  sendTelemetryTo(collector.url(), key);
  const fs::path folder = scratch() / "Sp\xE9le";
  fs::copy(install(), folder, fs::copy_options::recursive);

  const auto result = runProgram({(folder / "launcher.exe").string()}, launchEnvironment(), 120);
  ASSERT_EQ(result.exitCode, 2) << result.err;

  const struct {
    const char* member;
    const char* pattern;
  } fields[] = {
      {"LogClass", "track|error"},
      {"LogName", "\\S+"},
      {"LogTime", R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3})"},
      {"LogSource", "VKS\\.launcher"},
      {"GameCode", "AA"},
      {"OS", "LINUX"},
      {"CIBuildVersion", "0\\.1\\.310"},
      {"ClientId", "VANTORI"},
      {"BrandID", "VANTORI"},
      {"ServerZone", "live"},
      {"$UUID", "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"},
      {"$PUID", "[A-Za-z0-9+/]{22}=="},
  };
  std::set<int64_t> sequence;
  std::vector<std::string> names;
  std::string runFilePath;
  for (const auto& batch : collector.batches()) {
    EXPECT_EQ(batch.status, 200) << batch.payload;
    const rapidjson::Document events = testing_support::eventsOf(batch);
    for (const auto& event : events.GetArray()) {
      const std::string name = event.HasMember("LogName") ? event["LogName"].GetString() : "?";
      names.push_back(name);
      for (const auto& field : fields) {
        const auto member = event.FindMember(field.member);
        ASSERT_TRUE(member != event.MemberEnd() && member->value.IsString()) << name << " lacks " << field.member;
        EXPECT_TRUE(std::regex_match(member->value.GetString(), std::regex(field.pattern)))
            << name << " " << field.member << ": " << member->value.GetString();
      }
      ASSERT_TRUE(event.HasMember("LogVersion") && event["LogVersion"].IsInt()) << name;
      EXPECT_EQ(event["LogVersion"].GetInt(), 3) << name;
      ASSERT_TRUE(event.HasMember("LogSeq") && event["LogSeq"].IsInt64()) << name;
      EXPECT_TRUE(sequence.insert(event["LogSeq"].GetInt64()).second) << name << " repeats its LogSeq";
      if (name == "launcher.start") runFilePath = event["~"]["s@RunFilePath"].GetString();
    }
  }
  for (const char* name : {"launcher.start", "DEVICE", "launcher.exit"})
    EXPECT_EQ(std::count(names.begin(), names.end(), name), 1) << name;
  EXPECT_EQ(runFilePath, (scratch() / "Sp\uFFFDle").string() + "/");
}

TEST_F(EndToEnd, BrokenManifestEverywhereShowsTheFatalError) {
  publishAll("1.0");
  std::ofstream(cdnRoot().string() + manifestPath("app_components")) << "<html>maintenance</html>";
  const auto result = launch();
  EXPECT_EQ(result.exitCode, 2);
  EXPECT_TRUE(std::regex_search(result.err, std::regex("Error: Fatal error FAIL_TO_PARSE_JSON\nPID: \\S{24}\n")))
      << result.err;
  EXPECT_FALSE(fs::exists(install() / "Loader" / "launch-record.txt"));
}

// What the loader receives besides the brand: the language of launcher.ini,
// and an environment without stale values or the launcher's own switches.
TEST_F(EndToEnd, TheLoaderGetsTheIniLanguageAndACleanEnvironment) {
  publishAll("1.0");
  std::ofstream(install() / "launcher.ini") << "[config]\nlanguage=fr\n";

  const auto result = launch("launcher.exe", {{"QZ_ENV_siteId", "stale"}, {"CF_LAUNCH_FROM_LOADER", "1"}});

  EXPECT_EQ(result.exitCode, 2) << result.err;
  const std::string record = launchRecord();
  EXPECT_NE(record.find("arg lang=fr\n"), std::string::npos) << record;
  EXPECT_NE(record.find("env QZ_ENV_lang=fr\n"), std::string::npos) << record;
  EXPECT_EQ(record.find("siteId"), std::string::npos) << record;
  EXPECT_EQ(record.find("CF_LAUNCH_FROM_LOADER"), std::string::npos) << record;
}

// A failing step ends the run with its error before any component is
// installed, and no loader starts.
TEST_F(EndToEnd, ABrandWithoutClientIdStopsBeforeTheComponents) {
  publishAll("1.0");
  fs::copy_file(LAUNCHER_NO_CLIENT_ID_EXE, install() / "launcher.exe", fs::copy_options::overwrite_existing);
  // Its launcher manifest: the empty client id leaves "//" in the path, which
  // nginx reads as "/".
  const std::string path = manifestPath("launcher");
  fs::copy_file(cdnRoot().string() + path, cdnRoot().string() + path.substr(0, path.find("/VANTORI/")) + "/launcher.json");
  const size_t mark = logLines();

  const auto result = launch();

  EXPECT_EQ(result.exitCode, 2);
  EXPECT_NE(result.err.find("Fatal error INVALID_CLIENT_ID"), std::string::npos) << result.err;
  EXPECT_TRUE(downloadsSince(mark).empty());
  EXPECT_FALSE(fs::exists(install() / "Loader"));
}

TEST_F(EndToEnd, StorageThatCannotBeCreatedStopsTheRun) {
  publishAll("1.0");
  fs::remove_all(install() / "storage");
  std::ofstream(install() / "storage") << "a file where the storage folder goes";

  const auto result = launch();

  EXPECT_EQ(result.exitCode, 2);
  EXPECT_NE(result.err.find("Fatal error FAIL_TO_INIT_STORAGE"), std::string::npos) << result.err;
  EXPECT_FALSE(fs::exists(install() / "Loader"));
  EXPECT_EQ(readFile(install() / "storage"), "a file where the storage folder goes");
}

// A player who may not write the installation folder is asked for
// elevation through pkexec; here pkexec cannot ask at all (no polkit), which
// is a failure the player sees, not a cancel. The log, not asked for a
// folder, goes to the player's desktop, although the write probe behind that
// choice trips over a leftover probe file; a leftover ".delete" that the
// player may not remove is logged but sends no telemetry.
TEST_F(EndToEnd, AnUnwritableInstallationAsksForElevation) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the launcher as an unprivileged user";
  publishAll("1.0");
  std::ofstream(install() / "_check4write.tmp00") << "left by a crash";
  std::ofstream(install() / "old.dll.delete") << "left by an update";
  const fs::path home = scratch() / "home";
  const fs::path runtime = scratch() / "run";
  for (const fs::path& folder : {userData(), home, runtime}) {
    fs::create_directories(folder);
    ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
  }
  fs::permissions(runtime, fs::perms::owner_all);
  fs::permissions(scratch(), fs::perms::all);
  const auto before = testing_support::tree(install());
  auto environment = launchEnvironment();
  environment["VKS_LOG_PATH"] = std::nullopt;
  environment["HOME"] = home.string();
  environment["XDG_CONFIG_HOME"] = std::nullopt;
  environment["XDG_RUNTIME_DIR"] = runtime.string();

  const auto result = runProgram({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                  (install() / "launcher.exe").string()},
                                 environment, 120);

  EXPECT_EQ(result.exitCode, 2) << result.err;
  EXPECT_NE(result.err.find("Error: Fatal error FAIL_TO_RUN_PROCESS"), std::string::npos) << result.err;
  const std::string log = readFile(home / "Desktop" / "Output.launcher.log");
  EXPECT_NE(log.find("running mode: normal"), std::string::npos) << log;
  EXPECT_NE(log.find("setPatchResult NEED_RERUN"), std::string::npos) << log;
  EXPECT_NE(log.find("runProcess : " + (install() / "launcher.exe").string() + "  rerun"), std::string::npos) << log;
  EXPECT_TRUE(std::regex_search(
      log, std::regex(R"("LogName": "launcher.exit",\s*"~": \{\s*"s@result": "FAIL_TO_RUN_PROCESS")")))
      << log;
  EXPECT_NE(log.find("remove : Permission denied"), std::string::npos) << log;
  EXPECT_EQ(log.find("\"FileError\""), std::string::npos) << log;
  EXPECT_EQ(testing_support::tree(install()), before);
}

// The launcher run by an unprivileged player who owns the installation and
// their own folders; the tests run as root, which alone can be another user.
class PlayerEndToEnd : public EndToEnd {
 protected:
  static constexpr uid_t kPlayer = 65534;

  // Hands the installation, the player's data, home and runtime folders and
  // the log's folder to the player.
  void handToPlayer() {
    const fs::path home = scratch() / "home";
    const fs::path runtime = scratch() / "run";
    for (const fs::path& folder : {userData(), home, runtime, logFile().parent_path()})
      fs::create_directories(folder);
    for (const fs::path& root : {install(), userData(), home, runtime, logFile().parent_path()}) {
      ASSERT_EQ(::lchown(root.c_str(), kPlayer, kPlayer), 0) << root;
      for (const auto& entry : fs::recursive_directory_iterator(root))
        ::lchown(entry.path().c_str(), kPlayer, kPlayer);
    }
    fs::permissions(runtime, fs::perms::owner_all);
    fs::permissions(scratch(), fs::perms::all);
    environment_ = launchEnvironment();
    environment_["HOME"] = home.string();
    environment_["XDG_CONFIG_HOME"] = std::nullopt;
    environment_["XDG_RUNTIME_DIR"] = runtime.string();
  }

  // The installed launcher with `arguments`, run as the player.
  testing_support::ProcessResult runAsPlayer(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv{"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                  (install() / "launcher.exe").string()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return runProgram(argv, environment_, 120);
  }

 private:
  Environment environment_;
};

// The POSIX side of a player's files that refuse change: a folder of the
// player's own made read-only, with a read-only file in it, is opened again
// and the patch lands; a folder the system does not let the player change
// stops the next patch before anything changes, with the file named in plain
// words, the record kept and no full package fetched.
TEST_F(PlayerEndToEnd, FoldersThePlayerMayOrMayNotChange) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the launcher as an unprivileged user";
  publishAll("1.0");
  ASSERT_EQ(launch().exitCode, 2);
  ASSERT_NO_FATAL_FAILURE(handToPlayer());
  const auto asPlayer = [&] { return runAsPlayer({}); };
  const fs::path data = install() / "Game" / "data";

  testing_support::setReadOnly(data / "pack.bin");
  testing_support::setReadOnly(data);
  publish("app_game", "1.1");
  size_t mark = logLines();
  auto result = asPlayer();
  EXPECT_EQ(result.exitCode, 2) << result.err;
  EXPECT_EQ(version(install() / "Game" / "app_game_version.json"), "1.1") << result.err;
  EXPECT_EQ(readFile(data / "pack.bin"), readFile(contentDir("app_game", "1.1") / "data" / "pack.bin"));
  EXPECT_FALSE(testing_support::isReadOnly(data));
  auto fetched = downloadsSince(mark);
  ASSERT_EQ(fetched.size(), 1u);
  EXPECT_NE(fetched[0].find("from-1.0.rtp"), std::string::npos) << fetched[0];

  ASSERT_EQ(::chown(data.c_str(), 0, 0), 0);
  const std::string packBefore = readFile(data / "pack.bin");
  publish("app_game", "1.2");
  mark = logLines();
  result = asPlayer();
  EXPECT_EQ(result.exitCode, 2);
  EXPECT_NE(result.err.find("Error: The system does not let the launcher change Game/data/pack.bin. Allow it and "
                            "choose Retry.\n\nError code: FILE_ACCESS_DENIED"),
            std::string::npos)
      << result.err;
  EXPECT_EQ(version(install() / "Game" / "app_game_version.json"), "1.1");
  EXPECT_EQ(readFile(data / "pack.bin"), packBefore);
  EXPECT_FALSE(fs::exists(install() / "Game" / ".expapply-staging"));
  fetched = downloadsSince(mark);
  ASSERT_EQ(fetched.size(), 1u);
  EXPECT_NE(fetched[0].find("from-1.1.rtp"), std::string::npos) << fetched[0];
  const std::string log = readFile(logFile());
  EXPECT_NE(log.find("FILE_ACCESS_DENIED : " + (data / "pack.bin").string() + " : Permission denied"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("setPatchResult FILE_ACCESS_DENIED"), std::string::npos);
}

// A repair run by a player who may not write a game subfolder: one of the
// player's own made read-only is opened again and repaired, as an update
// does; one the system does not let the player change makes the launcher
// ask for elevation before anything is fetched, and the elevated launcher
// is told to repair (here pkexec cannot ask at all: a failure the player
// sees), with nothing changed.
TEST_F(PlayerEndToEnd, ARepairAsksForElevationForASubfolderThePlayerMayNotWrite) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the launcher as an unprivileged user";
  publishAll("1.0");
  ASSERT_EQ(launch().exitCode, 2);
  ASSERT_NO_FATAL_FAILURE(handToPlayer());
  const auto repairAsPlayer = [&] { return runAsPlayer({"repair"}); };
  const fs::path data = install() / "Game" / "data";
  const std::string pack = readFile(data / "pack.bin");

  std::ofstream(data / "pack.bin", std::ios::binary | std::ios::trunc) << "damaged";
  testing_support::setReadOnly(data);
  auto result = repairAsPlayer();
  EXPECT_EQ(result.exitCode, 2) << result.err;
  EXPECT_EQ(readFile(data / "pack.bin"), pack);
  EXPECT_FALSE(testing_support::isReadOnly(data));

  std::ofstream(data / "pack.bin", std::ios::binary | std::ios::trunc) << "damaged";
  ASSERT_EQ(::chown(data.c_str(), 0, 0), 0);
  const size_t mark = logLines();
  result = repairAsPlayer();
  const std::string log = readFile(logFile());
  EXPECT_EQ(result.exitCode, 2);
  EXPECT_NE(result.err.find("Error: Fatal error FAIL_TO_RUN_PROCESS"), std::string::npos) << result.err << log;
  EXPECT_EQ(readFile(data / "pack.bin"), "damaged");
  EXPECT_TRUE(downloadsSince(mark).empty());
  for (const std::string& line : std::vector<std::string>{"repair needs an elevated process to write " + data.string(),
                                  "setPatchResult NEED_RERUN",
                                  "runProcess : " + (install() / "launcher.exe").string() + "  rerun repair"})
    EXPECT_NE(log.find(line), std::string::npos) << line;
}

// A launcher update replaces the running launcher.exe; the old process hands
// over with "rerun", and the new one, now current, finishes the run.
TEST_F(EndToEnd, ALauncherUpdateHandsTheRunToTheNewLauncher) {
  const fs::path next = nextLauncherPackage(contentDir("launcher", "0.1.311.0"), install());
  run({PUBLISH_EXE, "component", "launcher", "0.1.311.0", next.string(), cdnRoot().string(), "--manifest-path",
       manifestPath("launcher")});
  for (const char* name : {"app_loader", "app_components", "app_modules", "app_game"}) publish(name, "1.0");
  const size_t mark = logLines();

  const auto result = launch();

  EXPECT_EQ(result.exitCode, 2) << result.err;
  EXPECT_FALSE(launchRecord().empty());
  waitForLaunchersToEnd();
  // The first launcher stops after its own update; the second one, current
  // now, does the rest.
  const std::string log = readFile(logFile());
  const size_t second = log.find("launcher awake", log.find("launcher awake") + 1);
  ASSERT_NE(second, std::string::npos) << log;
  const std::string first = log.substr(0, second);
  EXPECT_NE(first.find("setPatchResult NEED_RERUN"), std::string::npos) << first;
  EXPECT_NE(first.find("runProcess : " + (install() / "launcher.exe").string() + "  rerun"), std::string::npos)
      << first;
  EXPECT_EQ(first.find("Update(app_loader)"), std::string::npos) << first;
  EXPECT_NE(log.find("Update(launcher) Not need update : current version(0.1.311.0)", second), std::string::npos)
      << log;
  EXPECT_EQ(readFile(install() / "launcher.exe"), readFile(LAUNCHER_NEXT_EXE));
  EXPECT_EQ(version(install() / "Game" / "app_game_version.json"), "1.0");
  // The new launcher did not fetch itself again.
  const auto fetched = downloadsSince(mark);
  EXPECT_EQ(fetched.size(), 5u);
  EXPECT_EQ(std::count_if(fetched.begin(), fetched.end(),
                          [](const std::string& line) { return line.find("/launcher/") != std::string::npos; }),
            1);
}

// A launcher release whose executable carries another version than its
// manifest (published with the publisher's override) is installed once: the
// new launcher names both versions and runs the other steps instead of
// fetching itself again, in this chain of relaunches and at later starts.
TEST_F(EndToEnd, ALauncherReleaseCarryingAnotherVersionIsInstalledOnce) {
  const fs::path next = nextLauncherPackage(contentDir("launcher", "0.1.312.0"), install());
  const std::vector<std::string> command{PUBLISH_EXE, "component", "launcher", "0.1.312.0", next.string(),
                                         cdnRoot().string(), "--manifest-path", manifestPath("launcher")};
  const auto refused = runProgram(command);
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_NE(refused.err.find("carries version 0.1.311.0, not 0.1.312.0"), std::string::npos) << refused.err;
  std::vector<std::string> anyway = command;
  anyway.push_back("--any-launcher-version");
  run(anyway);
  for (const char* name : {"app_loader", "app_components", "app_modules", "app_game"}) publish(name, "1.0");
  const auto launcherFetches = [](const std::vector<std::string>& fetched) {
    return std::count_if(fetched.begin(), fetched.end(),
                         [](const std::string& line) { return line.find("/launcher/") != std::string::npos; });
  };

  for (const bool first : {true, false}) {
    SCOPED_TRACE(first ? "the start that updates the launcher" : "a later start");
    const size_t mark = logLines();
    fs::remove(install() / "Loader" / "launch-record.txt");

    const auto result = launch();

    EXPECT_EQ(result.exitCode, 2) << result.err;
    EXPECT_FALSE(launchRecord().empty());
    waitForLaunchersToEnd();
    EXPECT_EQ(readFile(install() / "launcher.exe"), readFile(LAUNCHER_NEXT_EXE));
    EXPECT_EQ(version(install() / "Game" / "app_game_version.json"), "1.0");
    EXPECT_EQ(launcherFetches(downloadsSince(mark)), first ? 1 : 0);
  }
  const std::string log = readFile(logFile());
  const std::string guard = "Update(launcher) release 0.1.312.0 is installed, its launcher carries version 0.1.311.0";
  const size_t once = log.find(guard);
  ASSERT_NE(once, std::string::npos) << log;
  EXPECT_NE(log.find(guard, once + 1), std::string::npos) << "the later start said it again";
  EXPECT_EQ(log.find("try to update to 0.1.312.0 from 0.1.311.0"), std::string::npos) << log;
}

// Started under another name, the launcher moves itself to launcher.exe,
// replacing one that is there, and carries on.
TEST_F(EndToEnd, ALauncherUnderAnotherNameBecomesLauncherExe) {
  publishAll("1.0");
  const std::string launcher = readFile(install() / "launcher.exe");
  for (const bool oldOneThere : {false, true}) {
    SCOPED_TRACE(oldOneThere ? "an old launcher.exe in the way" : "no launcher.exe");
    fs::rename(install() / "launcher.exe", install() / "Vantori Launcher");
    if (oldOneThere) std::ofstream(install() / "launcher.exe") << "an old launcher";
    fs::remove(install() / "Loader" / "launch-record.txt");

    const auto result = launch("Vantori Launcher");

    EXPECT_EQ(result.exitCode, 2) << result.err;
    // The loader is told where the launcher is now.
    EXPECT_NE(launchRecord().find("env QZ_ENV_LAUNCHER_FILE_PATH=" + (install() / "launcher.exe").string() + "\n"),
              std::string::npos)
        << launchRecord();
    EXPECT_FALSE(fs::exists(install() / "Vantori Launcher"));
    EXPECT_EQ(readFile(install() / "launcher.exe"), launcher);
    EXPECT_TRUE(fs::is_regular_file(install() / "launcher.exe") &&
                (fs::status(install() / "launcher.exe").permissions() & fs::perms::owner_exec) != fs::perms::none);
  }
}

}  // namespace
