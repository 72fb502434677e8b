// The geometry and the progress rules of the splash window, kept apart from
// any drawing so they can be checked without a display. Stateless helpers,
// except ProgressGate, which one thread (the window's) owns.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "Launcher/LauncherWnd.h"

namespace Launcher {

// The cancel cross: 10 x 10 pixels, 25 pixels from the right, 10 from the top.
Rect cancelRectFor(int width);

// The progress bar: 24 pixels from each side, 18 from the bottom, 5 high.
Rect barRectFor(int width, int height);

// A zero-width box 8 high whose centre follows the head of the bar, 16 pixels
// above it.
Rect progressTextRect(const Rect& bar, float fraction);

// The busy dots: "", ".", "..", "...", "" and so on.
std::string nextBusyText(const std::string& text);

// The top-left corner that centres a window of the given size in an area.
void centreIn(const Rect& area, int width, int height, int& x, int& y);

// Decides which progress values reach the bar: repeats of the shown permille
// are dropped, and values strictly between 0 and 1000 at most every
// `intervalMilliseconds` (16 by default: one frame).
class ProgressGate {
 public:
  explicit ProgressGate(int64_t intervalMilliseconds = 16) : interval_(intervalMilliseconds) {}

  // The permille to show, or nothing when the value is dropped.
  std::optional<int> accept(float fraction, int64_t nowMilliseconds);

 private:
  int64_t interval_;
  int lastPermille_ = 0;
  int64_t lastTick_ = 0;
};

// "42%" for permille 420; 999 shows 99, 1000 shows 100.
std::string percentText(int permille);

}  // namespace Launcher
