// Runs of the built launcher.exe that are cut short in the middle of a
// download: by a click on the splash window's cross on a real X server, and
// by SIGKILL; and the splash window itself, captured mid-download. The game
// package is large and comes from the CDN's throttled location, so a run is
// still downloading it when the test steps in.
#include <gtest/gtest.h>
#include <rapidjson/pointer.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "tests/e2e/EndToEndFixture.h"
#include "tests/support/Collector.h"
#include "tests/support/Pixels.h"
#include "tests/support/XServer.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::ChildProcess;
using testing_support::Collector;
using testing_support::EndToEnd;
using testing_support::eventsOf;
using testing_support::Picture;
using testing_support::readBmp;
using testing_support::readXwd;
using testing_support::Rgb;
using testing_support::XServer;

namespace {

constexpr size_t kLargeGameBytes = 6 << 20;
// More than any other package weighs, so a ".part" this large is the game's.
constexpr uintmax_t kInsideTheGame = 1 << 20;
const char* kGamePackage = "/app/game/1.0/full.zip";
const std::pair<const char*, const char*> kComponentFolders[] = {
    {"app_loader", "Loader"}, {"app_components", "Components"}, {"app_modules", "Modules"}, {"app_game", "Game"}};

class SlowGame : public EndToEnd {
 protected:
  void SetUp() override {
    EndToEnd::SetUp();
    largeGameBytes = kLargeGameBytes;
    publishAll("1.0");
    serveFrom(slowCdnBase());
  }

  // The size of the package being downloaded: the largest ".part" in the
  // launcher's temporary folder; 0 when there is none.
  uintmax_t partSize() const {
    uintmax_t largest = 0;
    std::error_code error;
    for (fs::recursive_directory_iterator it(userData() / ".qztmp", error), end; !error && it != end;
         it.increment(error)) {
      std::error_code sizeError;
      const uintmax_t size = it->path().extension() == ".part" ? fs::file_size(it->path(), sizeError) : 0;
      if (!sizeError) largest = std::max(largest, size);
    }
    return largest;
  }

  // Waits while the launcher runs until a ".part" holds `bytes`; false when
  // the launcher ended first.
  bool waitForPart(uintmax_t bytes, ChildProcess& launcher) {
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    while (!launcher.wait(0ms) && std::chrono::steady_clock::now() < deadline) {
      if (partSize() >= bytes) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  uintmax_t gamePackageSize() const {
    return fs::file_size(cdnRoot() / "prod/global/updates/quill/app/game/1.0/full.zip");
  }
};

// The launcher on its own X server.
class SlowGameOnScreen : public SlowGame {
 protected:
  // The splash window of the launcher, once it shows.
  std::optional<XServer::Window> splash() { return x_.waitForWindow("Halvex.Launcher", 60s); }

  XServer x_;
};

TEST_F(SlowGameOnScreen, CrossCancelsTheRunOnceAndKeepsTheDownload) {
  const std::string key = "E2eCollectorKey0123456789abcdefghijklmno";
  Collector collector(key);
  sendTelemetryTo(collector.url(), key);
  auto launcher = start(x_.display());
  const auto window = splash();
  ASSERT_TRUE(window);
  ASSERT_TRUE(waitForPart(kInsideTheGame, *launcher)) << startedOutput();

  // The cross spans x width - 25 to width - 15 and y 10 to 20.
  ASSERT_TRUE(x_.click(window->x + window->width - 20, window->y + 15));
  EXPECT_EQ(launcher->wait(120s), 2) << startedOutput();

  int exits = 0;
  std::string result;
  for (const auto& batch : collector.batches()) {
    const rapidjson::Document events = eventsOf(batch);
    for (const auto& event : events.GetArray()) {
      const rapidjson::Value* name = rapidjson::Pointer("/LogName").Get(event);
      if (name == nullptr || !name->IsString() || std::string(name->GetString()) != "launcher.exit") continue;
      ++exits;
      const rapidjson::Value* code = rapidjson::Pointer("/~0/s@result").Get(event);
      result = code != nullptr && code->IsString() ? code->GetString() : "";
    }
  }
  EXPECT_EQ(exits, 1);
  EXPECT_EQ(result, "USERCANCELED");

  // The loader was installed but not started; the game's download waits for
  // the next run.
  EXPECT_TRUE(fs::exists(install() / "Loader" / "Halvex.exe"));
  EXPECT_FALSE(fs::exists(install() / "Loader" / "launch-record.txt"));
  EXPECT_EQ(version(install() / "Game" / "app_game_version.json"), "");
  EXPECT_GE(partSize(), kInsideTheGame);
  EXPECT_LT(partSize(), gamePackageSize());
}

// The launcher on an X server with a window manager.
class SlowGameOnADesktop : public SlowGame {
 protected:
  XServer x_{XServer::WindowManager::kOpenbox};
};

// Anywhere but the cross, the window follows the pointer; the run goes on.
TEST_F(SlowGameOnADesktop, DraggingTheWindowMovesIt) {
  auto launcher = start(x_.display());
  const auto before = x_.waitForWindow("Halvex.Launcher", 60s);
  ASSERT_TRUE(before);
  ASSERT_TRUE(waitForPart(kInsideTheGame, *launcher)) << startedOutput();

  ASSERT_TRUE(x_.drag(before->x + 100, before->y + 100, before->x + 220, before->y + 160));

  std::optional<XServer::Window> after;
  for (int i = 0; i < 50; ++i) {
    after = x_.waitForWindow("Halvex.Launcher", 10s);
    if (after && after->x != before->x) break;
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_TRUE(after);
  EXPECT_EQ(after->x - before->x, 120);
  EXPECT_EQ(after->y - before->y, 60);
  EXPECT_EQ(after->width, before->width);
  EXPECT_FALSE(launcher->wait(0ms)) << "the drag ended the run: " << startedOutput();

  // The cross still ends the run where the window is now.
  ASSERT_TRUE(x_.click(after->x + after->width - 20, after->y + 15));
  EXPECT_EQ(launcher->wait(120s), 2) << startedOutput();
  EXPECT_FALSE(fs::exists(install() / "Loader" / "launch-record.txt"));
}

TEST_F(SlowGame, KilledInTheMiddleTheNextRunResumes) {
  auto launcher = start();
  ASSERT_TRUE(waitForPart(kInsideTheGame, *launcher)) << startedOutput();
  launcher->signal(SIGKILL);
  ASSERT_EQ(launcher->wait(60s), 128 + SIGKILL);
  const uintmax_t kept = partSize();
  const uintmax_t total = gamePackageSize();
  ASSERT_LT(kept, total);

  // The rest may come at full speed.
  serveFrom(cdnBase());
  const size_t mark = logLines();
  const auto result = launch();
  EXPECT_EQ(result.exitCode, 2) << result.err;

  std::vector<std::string> game;
  for (const std::string& line : downloadsSince(mark))
    if (line.find(kGamePackage) != std::string::npos) game.push_back(line);
  ASSERT_EQ(game.size(), 1u);
  EXPECT_NE(game[0].find("\" 206 " + std::to_string(total - kept) + " "), std::string::npos) << game[0];
  EXPECT_NE(game[0].find("\"bytes=" + std::to_string(kept) + "-\""), std::string::npos) << game[0];

  // The component folders hold what was published, besides the files the
  // launcher and the loader write there.
  EXPECT_FALSE(launchRecord().empty());
  for (const auto& [name, folder] : kComponentFolders) {
    testing_support::Tree installed = testing_support::tree(install() / folder);
    installed.erase("app_game_version.json");
    installed.erase("launch-record.txt");
    EXPECT_TRUE(installed == testing_support::tree(contentDir(name, "1.0"))) << folder << " differs from " << name;
  }
}

// A short run on a real X server; the throttled CDN keeps the splash up
// long enough to be seen.
class OnScreen : public EndToEnd {
 protected:
  void SetUp() override {
    EndToEnd::SetUp();
    publishAll("1.0");
    serveFrom(slowCdnBase());
  }

  // Whether another launcher could take the single-instance lock now.
  bool instanceLockFree() const {
    const fs::path lock = scratch() / "fLauncher made by Qorvath and since 2015.lock";
    const int fd = ::open(lock.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return true;
    const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return free;
  }

  XServer x_;
};

// A telemetry endpoint that takes the connection and never answers: once the
// loader has started, the splash goes and another launcher may start while
// the last events still try to leave, for a few seconds at most.
TEST_F(OnScreen, TheSplashGoesAtOnceWhileTelemetryHangs) {
  testing_support::SilentEndpoint silent;
  sendTelemetryTo(silent.url(), "E2eCollectorKey0123456789abcdefghijklmno");
  auto launcher = start(x_.display());
  ASSERT_TRUE(x_.waitForWindow("Halvex.Launcher", 60s)) << startedOutput();

  const auto deadline = std::chrono::steady_clock::now() + 120s;
  while (x_.waitForWindow("Halvex.Launcher", 0s) && std::chrono::steady_clock::now() < deadline) {
  }
  ASSERT_FALSE(x_.waitForWindow("Halvex.Launcher", 0s)) << startedOutput();
  EXPECT_FALSE(launchRecord().empty());
  bool free = false;
  for (int i = 0; i < 40 && !(free = instanceLockFree()); ++i) std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(free);
  EXPECT_FALSE(launcher->wait(0ms)) << "the run ended before the test could look: " << startedOutput();

  // The last flush is cut off after a few seconds, not after the post's 30.
  EXPECT_EQ(launcher->wait(15s), 2) << startedOutput();
}

// A failure's box belongs to the splash window, which stays behind it until
// the player answers.
TEST_F(OnScreen, TheFatalBoxIsOwnedByTheSplash) {
  std::ofstream(cdnRoot().string() + testing_support::manifestPath("app_components")) << "<html>maintenance</html>";
  auto launcher = start(x_.display());
  const auto splash = x_.waitForWindow("Halvex.Launcher", 60s);
  ASSERT_TRUE(splash) << startedOutput();
  const auto box = x_.waitForWindowNamed("Error", 120s);
  ASSERT_TRUE(box) << startedOutput();
  EXPECT_EQ(x_.owner(*box), splash->id);
  EXPECT_TRUE(x_.waitForWindow("Halvex.Launcher", 0s));

  ASSERT_TRUE(x_.key(*box, "Return"));
  EXPECT_EQ(launcher->wait(60s), 2) << startedOutput();
  EXPECT_NE(startedOutput().find("Error: Fatal error FAIL_TO_PARSE_JSON"), std::string::npos) << startedOutput();
}

// The fixed colours of the splash window.
constexpr Rgb kBar{255, 67, 67};
constexpr Rgb kBarBackground{65, 65, 65};
constexpr Rgb kText{255, 96, 96};
constexpr Rgb kCross{255, 255, 255};

// How much of `ink` over `background` explains `seen` (0 none, 1 all), or
// nothing when `seen` is no such mix.
std::optional<double> inkCover(Rgb seen, Rgb background, Rgb ink) {
  const double s[3] = {double(seen.r), double(seen.g), double(seen.b)};
  const double q[3] = {double(background.r), double(background.g), double(background.b)};
  const double t[3] = {double(ink.r), double(ink.g), double(ink.b)};
  double along = 0, length = 0;
  for (int c = 0; c < 3; ++c) {
    along += (s[c] - q[c]) * (t[c] - q[c]);
    length += (t[c] - q[c]) * (t[c] - q[c]);
  }
  if (length == 0) return std::nullopt;
  const double cover = along / length;
  if (cover < -0.02 || cover > 1.02) return std::nullopt;
  for (int c = 0; c < 3; ++c)
    if (std::abs(s[c] - (q[c] + cover * (t[c] - q[c]))) > 4) return std::nullopt;
  return cover;
}

struct SplashPicture {
  const char* name;
  // A picture of this size replaces the brand's; 0: the brand's own.
  int width, height;
};

void PrintTo(const SplashPicture& picture, std::ostream* out) { *out << picture.name; }

class SplashScreenshot : public SlowGameOnScreen, public testing::WithParamInterface<SplashPicture> {};

// The window mid-download: the background picture at its own size, the bar 24
// pixels from the sides and 18 from the bottom, filled up to its head, the
// percentage centred 16 pixels above the head, the white cross.
TEST_P(SplashScreenshot, ShowsThePictureTheBarAndTheLabel) {
  const fs::path pictureFile = install() / "Launcher_bg.bmp";
  if (GetParam().width > 0) {
    Picture made(GetParam().width, GetParam().height);
    for (int y = 0; y < made.height(); ++y)
      for (int x = 0; x < made.width(); ++x)
        made.at(x, y) = {uint8_t(20 + x * 80 / made.width()), uint8_t(30 + y * 90 / made.height()), 140};
    ASSERT_TRUE(testing_support::writeBmp(pictureFile, made));
  }
  const std::optional<Picture> picture = readBmp(pictureFile);
  ASSERT_TRUE(picture);
  const int width = picture->width();
  const int height = picture->height();

  auto launcher = start(x_.display());
  const auto window = splash();
  ASSERT_TRUE(window);
  ASSERT_TRUE(waitForPart(kInsideTheGame, *launcher)) << startedOutput();
  const fs::path capture = scratch() / "splash.xwd";
  ASSERT_TRUE(x_.capture(*window, capture));
  if (const char* keep = std::getenv("SPLASH_CAPTURE_OUT"); keep != nullptr && GetParam().width == 0)
    fs::copy_file(capture, keep, fs::copy_options::overwrite_existing);
  const std::optional<Picture> shot = readXwd(capture);
  ASSERT_TRUE(shot);

  EXPECT_EQ(window->width, width);
  EXPECT_EQ(window->height, height);
  EXPECT_EQ(window->x, (1024 - width) / 2);
  EXPECT_EQ(window->y, (768 - height) / 2);
  ASSERT_EQ(shot->width(), width);
  ASSERT_EQ(shot->height(), height);

  // The bar: its head is where the red part ends, somewhere inside.
  const int barLeft = 24, barRight = width - 24, barTop = height - 18, barBottom = height - 13;
  int head = barLeft;
  while (head < barRight && shot->at(head, barTop) == kBar) ++head;
  EXPECT_GT(head, barLeft);
  EXPECT_LT(head, barRight);

  const int labelTop = barTop - 24;
  const int crossLeft = width - 25, crossRight = width - 13, crossTop = 10, crossBottom = 22;
  int otherPixels = 0, inked = 0, inkLeft = width, inkRight = -1, inkTop = height, inkBottom = -1;
  std::string firstOther;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const Rgb seen = shot->at(x, y);
      const Rgb background = picture->at(x, y);
      bool expected = seen == background;
      if (y >= barTop && y < barBottom && x >= barLeft && x < barRight) {
        expected = seen == (x < head ? kBar : kBarBackground);
      } else if (y >= labelTop && y < barTop && !expected) {
        const std::optional<double> cover = inkCover(seen, background, kText);
        expected = cover.has_value();
        if (cover && *cover >= 0.75) {
          ++inked;
          inkLeft = std::min(inkLeft, x);
          inkRight = std::max(inkRight, x);
          inkTop = std::min(inkTop, y);
          inkBottom = std::max(inkBottom, y);
        }
      } else if (x >= crossLeft && x < crossRight && y >= crossTop && y < crossBottom && !expected) {
        expected = seen == kCross;
      }
      if (!expected && otherPixels++ == 0)
        firstOther = "(" + std::to_string(x) + ", " + std::to_string(y) + ") is " + testing::PrintToString(seen) +
                     " over " + testing::PrintToString(background);
    }
  EXPECT_EQ(otherPixels, 0) << "first: " << firstOther;
  EXPECT_EQ(shot->at(width - 20, 15), kCross);

  // The label: solid ink, centred on the bar's head, 12 pixels above the bar
  // (the middle of its 8-pixel box).
  ASSERT_GE(inked, 10);
  EXPECT_NEAR((inkLeft + inkRight) / 2.0, head, 5);
  EXPECT_NEAR((inkTop + inkBottom) / 2.0, barTop - 12, 3);
}

INSTANTIATE_TEST_SUITE_P(Pictures, SplashScreenshot,
                         testing::Values(SplashPicture{"Brand", 0, 0}, SplashPicture{"Made600x300", 600, 300}),
                         [](const testing::TestParamInfo<SplashPicture>& info) { return info.param.name; });

}  // namespace
