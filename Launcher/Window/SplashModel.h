// The geometry and the progress rules of the splash window, kept apart from
// any drawing so they can be checked without a display. Stateless helpers;
// the bar's ProgressGate (Base/ProgressGate.h) belongs to the window thread.
#pragma once

#include <string>

#include "Launcher/Base/ProgressGate.h"
#include "Launcher/Window/LauncherWnd.h"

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

// "42%" for permille 420; 999 shows 99, 1000 shows 100.
std::string percentText(int permille);

}  // namespace Launcher
