#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "Launcher/Base/Config.h"
#include "Launcher/Base/StoragePaths.h"
#include "Launcher/Brand/Resources.h"
#include "Launcher/Driver/MainProcessWin.h"
#include "tests/support/Pixels.h"
#include "tests/support/TestSupport.h"

using namespace Launcher;

namespace {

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
