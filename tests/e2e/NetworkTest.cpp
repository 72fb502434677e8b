// The built launcher.exe on the networks players have: a CDN host that
// stalls before a good one, a package in ranges killed half-way and run
// again, and the web proxy of an office network, with and without the login
// it wants. The stall limit is shortened through launcher.ini.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Launcher/Transport/Download/PieceMap.h"
#include "tests/e2e/EndToEndFixture.h"
#include "tests/support/DownloadSupport.h"
#include "tests/support/Servers.h"
#include "tests/support/TestSupport.h"

namespace fs = std::filesystem;
using namespace testing_support;

namespace {

const std::string kGamePackage = "/prod/global/updates/quill/app/game/1.0/full.zip";

// The record of the game package's pieces in the launcher's temporary
// folder, once there is one.
std::optional<fs::path> gamePiecesRecord(const fs::path& userData) {
  std::error_code error;
  for (fs::recursive_directory_iterator it(userData, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (it->path().parent_path().filename() == "app_game" && name.size() > 15 &&
        name.compare(name.size() - 15, 15, "full.zip.ranges") == 0)
      return it->path();
  }
  return std::nullopt;
}

std::vector<std::string> proxyLogLines() { return splitLines(readFile(fault()["PROXY_LOG"]), "\n"); }

TEST_F(EndToEnd, AStalledCdnHostGivesWayToTheNextOne) {
  publishAll("1.0");
  const std::string stalled = fault()["FAULT_URL"] + "drip/0/500/" + folderName();
  serveFromHosts({stalled, cdnBase()});
  std::ofstream(install() / "launcher.ini") << "[config]\nlow_speed_time=3\n";
  const auto started = std::chrono::steady_clock::now();

  const auto result = launch();

  EXPECT_EQ(result.exitCode, 2) << result.err;
  EXPECT_EQ(version(install() / "Game" / "app_game_version.json"), "1.0");
  EXPECT_FALSE(launchRecord().empty());
  // The manifest loaders meet the stalled host at the same time; the
  // packages then come from the host that served their manifest. A run that
  // waited 30 s per request, or for ever, does not end in this bound.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(90));
  const std::string log = readFile(logFile());
  EXPECT_NE(log.find("try to download url : " + stalled), std::string::npos);
  EXPECT_NE(log.find("fail to download config(28, 200) " + stalled), std::string::npos);
  EXPECT_NE(log.find("at least 1024 bytes/s over 3 s"), std::string::npos);
}

// The game's package is larger than the ranges threshold: a kill while its
// ranges arrive leaves the whole pieces marked, and the next run asks nginx
// only for the others.
TEST_F(EndToEnd, AKilledDownloadInRangesFetchesOnlyWhatIsMissing) {
  largeGameBytes = 40 << 20;
  publishAll("1.0");
  serveFromHosts({slowCdnBase()});
  std::optional<Launcher::PieceMap> kept;
  {
    const auto launcher = start();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < deadline) {
      if (const auto record = gamePiecesRecord(userData())) {
        const fs::path part = fs::path(record->native().substr(0, record->native().size() - 7) + ".part");
        std::error_code error;
        const uintmax_t size = fs::file_size(part, error);
        if (!error) kept = Launcher::PieceMap::parse(readFile(*record), size);
        if (kept && kept->wholeBytes() >= (8u << 20)) break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(kept && kept->wholeBytes() >= (8u << 20)) << "no pieces arrived:\n" << startedOutput();
    launcher->signal(SIGKILL);
    EXPECT_EQ(launcher->wait(std::chrono::seconds(10)), 128 + SIGKILL);
  }
  const auto record = gamePiecesRecord(userData());
  ASSERT_TRUE(record.has_value());
  kept = Launcher::PieceMap::parse(readFile(*record), kept->fileSize());
  ASSERT_TRUE(kept.has_value());
  ASSERT_FALSE(kept->complete());
  // The package was being extracted beside the game folder, which the kill
  // left as it was.
  EXPECT_TRUE(fs::exists(install() / "Game.streamed"));
  EXPECT_FALSE(fs::exists(install() / "Game" / "data" / "large.bin"));

  serveFromHosts({cdnBase()});
  const auto result = launch();

  EXPECT_EQ(result.exitCode, 2) << result.err;
  EXPECT_EQ(version(install() / "Game" / "app_game_version.json"), "1.0");
  Tree installed = tree(install() / "Game");
  installed.erase("app_game_version.json");
  EXPECT_TRUE(installed == tree(contentDir("app_game", "1.0")));
  EXPECT_FALSE(fs::exists(install() / "Game.streamed"));
  // The run starts with the package's tail, for its central directory.
  const uint64_t tail = std::min<uint64_t>(kept->fileSize(), std::max<uint64_t>(64 << 10, kept->fileSize() / 256));
  const std::string tailRange =
      "bytes=" + std::to_string(kept->fileSize() - tail) + "-" + std::to_string(kept->fileSize() - 1);
  long long fetched = 0;
  for (const auto& request : cdnRequests(folderName() + kGamePackage, 2)) {
    if (request.target != "/" + folderName() + kGamePackage || request.range == tailRange) continue;
    EXPECT_EQ(request.status, 206) << request.range;
    // No range starts in a piece the killed run had whole.
    const uint64_t first = std::stoull(request.range.substr(6, request.range.find('-') - 6));
    EXPECT_FALSE(kept->whole(static_cast<size_t>(first / kept->pieceSize()))) << request.range;
    fetched += request.bytes;
  }
  EXPECT_EQ(fetched, static_cast<long long>(kept->fileSize() - kept->wholeBytes()));
}

// At school the proxy first wants a login the launcher does not have: the
// player reads that in the box and the log has no password. With a proxy
// that lets it through, every request goes through its tunnels.
TEST_F(EndToEnd, TheProxyOfTheEnvironment) {
  publishAll("1.0");
  const std::string tunnel = "CONNECT 127.0.0.1:" + cdn()["CDN_PORT"];
  const std::string loginProxy = "http://player:s3cret@" + fault()["LOGIN_PROXY_URL"].substr(7);

  size_t before = proxyLogLines().size();
  // The test process keeps loopback off any proxy of the developer's shell.
  auto result = launch("launcher.exe", {{"https_proxy", loginProxy}, {"NO_PROXY", std::nullopt}});
  EXPECT_EQ(result.exitCode, 2);
  EXPECT_NE(result.err.find("The proxy server of this network asks for a user name and password."), std::string::npos)
      << result.err;
  EXPECT_NE(result.err.find("\n\nError code: PROXY_AUTH_REQUIRED\n"), std::string::npos)
      << result.err;
  EXPECT_FALSE(fs::exists(install() / "Game"));
  std::string log = readFile(logFile());
  EXPECT_NE(log.find("the proxy asks for a login (407 to the tunnel)"), std::string::npos);
  EXPECT_NE(log.find("proxy from the environment : " + fault()["LOGIN_PROXY_URL"]), std::string::npos);
  EXPECT_EQ(log.find("s3cret"), std::string::npos);
  auto lines = proxyLogLines();
  ASSERT_GT(lines.size(), before);
  for (size_t i = before; i < lines.size(); ++i) EXPECT_EQ(lines[i], "407 " + tunnel);

  before = lines.size();
  result = launch("launcher.exe", {{"https_proxy", fault()["PROXY_URL"]}, {"NO_PROXY", std::nullopt}});
  EXPECT_EQ(result.exitCode, 2) << result.err;
  EXPECT_EQ(version(install() / "Game" / "app_game_version.json"), "1.0");
  lines = proxyLogLines();
  // Manifests, packages, the portal: at least one tunnel for each component.
  EXPECT_GE(lines.size() - before, 5u);
  for (size_t i = before; i < lines.size(); ++i) EXPECT_EQ(lines[i], tunnel);
}

}  // namespace
