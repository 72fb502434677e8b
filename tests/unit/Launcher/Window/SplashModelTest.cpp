#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "Launcher/Base/ProgressGate.h"
#include "Launcher/Window/SplashModel.h"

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

}  // namespace
