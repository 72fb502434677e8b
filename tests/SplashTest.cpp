#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "Launcher/Base/Config.h"
#include "Launcher/Base/StoragePaths.h"
#include "Launcher/Brand/Resources.h"
#include "Launcher/Driver/MainProcessWin.h"
#include "Launcher/Window/SplashModel.h"
#include "Pixels.h"
#include "TestSupport.h"

using namespace Launcher;

namespace {

TEST(SplashModel, ProgressGate) {
  const struct {
    float fraction;
    int64_t tick;
    std::optional<int> shown;
  } steps[] = {
      {0.0f, 100, std::nullopt},     // the last permille starts at 0
      {0.0005f, 100, std::nullopt},  // permille 0 too
      {0.25f, 100, 250},
      {0.26f, 102, std::nullopt},    // 2 ms later
      {0.26f, 116, 260},
      {0.26f, 200, std::nullopt},    // a repeat
      {1.0f, 201, 1000},             // never throttled
      {0.5f, 202, 500},              // first throttled value after 1000: 102 ms since the last
      {0.0f, 203, 0},
      {0.999f, 230, 999},
  };
  ProgressGate gate;
  for (const auto& step : steps) EXPECT_EQ(gate.accept(step.fraction, step.tick), step.shown) << step.fraction;

  ProgressGate slower(33);
  EXPECT_EQ(slower.accept(0.25f, 100), 250);
  EXPECT_EQ(slower.accept(0.26f, 120), std::nullopt);
  EXPECT_EQ(slower.accept(0.26f, 133), 260);
}

TEST(SplashModel, GeometryForA600By300Picture) {
  const Rect bar = barRectFor(600, 300);
  EXPECT_EQ(bar, (Rect{24, 282, 576, 287}));
  EXPECT_EQ(bar.width(), 552);
  EXPECT_EQ(cancelRectFor(600), (Rect{575, 10, 585, 20}));
  EXPECT_EQ(progressTextRect(bar, 0.5f), (Rect{300, 266, 300, 274}));
  int x = 0, y = 0;
  centreIn({0, 0, 1024, 768}, 600, 300, x, y);
  EXPECT_EQ(x, 212);
  EXPECT_EQ(y, 234);
}

TEST(SplashModel, TextsAndDots) {
  EXPECT_EQ(percentText(999), "99%");
  EXPECT_EQ(percentText(1000), "100%");
  EXPECT_EQ(percentText(5), "0%");
  std::string dots;
  std::vector<std::string> cycle;
  for (int i = 0; i < 5; ++i) cycle.push_back(dots = nextBusyText(dots));
  EXPECT_EQ(cycle, (std::vector<std::string>{".", "..", "...", "", "."}));
}

// A driver whose run ends at once: the loader "runs" already and starts fine.
class QuickDriver : public CMainProcess_Win {
 public:
  QuickDriver() : CMainProcess_Win(nullptr) {}
  RESULT_CODE checkGameRunning() override { return RUNNING_GAME; }
  RESULT_CODE runApp() override { return SUCCESS; }
  void showMessage(const NativeString& caption, const NativeString& text) override {
    shown.push_back(caption + "|" + text);
  }
  bool cancelled() const { return isCancelRequested(); }
  std::vector<std::string> shown;
};

TEST(SplashWindow, PictureSizesTheWindowAndTheRunEndsWithTwo) {
  testing_support::TempDir tmp;
  setenv("XDG_DATA_HOME", tmp.str().c_str(), 1);
  ASSERT_EQ(Config::instance().loadText(readResourceText(RESOURCE_LAUNCHER_CONFIG).c_str()), SUCCESS);
  std::filesystem::create_directories(resourceDir());
  testing_support::writeBmp(resourceDir() + "Launcher_bg.bmp", testing_support::Picture(600, 300));

  QuickDriver driver;
  EXPECT_EQ(driver.messageLoop(WindowHost::createHeadless(driver)), 2);
  const Frame frame = driver.frame();
  EXPECT_EQ(frame.width, 600);
  EXPECT_EQ(frame.height, 300);
  EXPECT_TRUE(frame.hasBackground);
  EXPECT_EQ(frame.barRect, (Rect{24, 282, 576, 287}));
  EXPECT_EQ(frame.cancelRect, (Rect{575, 10, 585, 20}));
  EXPECT_TRUE(driver.shown.empty());
  EXPECT_FALSE(driver.hasWindow());
  unsetenv("XDG_DATA_HOME");
}

TEST(SplashWindow, CrossCancelsOnceAndElsewhereDrags) {
  QuickDriver driver;
  EXPECT_EQ(driver.windowProc(WND_NCHITTEST, 0, pointParam(100, 100)), HIT_CAPTION);
  EXPECT_EQ(driver.windowProc(WND_NCHITTEST, 0, pointParam(5, 5)), HIT_CLIENT);  // the cross before layout
  driver.windowProc(WND_LBUTTONDOWN, 0, pointParam(100, 100));
  EXPECT_FALSE(driver.cancelled());
  driver.windowProc(WND_LBUTTONDOWN, 0, pointParam(5, 5));
  EXPECT_TRUE(driver.cancelled());
  driver.windowProc(WND_LBUTTONDOWN, 0, pointParam(5, 5));
  EXPECT_TRUE(driver.cancelled());
}

TEST(SplashWindow, ProgressAndDotsChangeTheStatusText) {
  QuickDriver driver;
  driver.windowProc(MSG_PROGRESS, std::bit_cast<uint32_t>(1.0f), 0);
  EXPECT_EQ(driver.frame().statusText, "100%");
  EXPECT_EQ(driver.frame().barPosition, 1000);
  driver.setBusyAnimation(true);
  EXPECT_EQ(driver.frame().statusText, "");
  driver.windowProc(WND_TIMER, CMainProcess_Win::TIMER_BUSY, 0);
  driver.windowProc(WND_TIMER, 99, 0);
  driver.windowProc(WND_TIMER, CMainProcess_Win::TIMER_BUSY, 0);
  EXPECT_EQ(driver.frame().statusText, "..");
  EXPECT_EQ(driver.frame().textRect, (Rect{0, 200, 416, 250}));
}

}  // namespace
