#include "Launcher/Window/SplashModel.h"

#include "Util/Format.h"

namespace Launcher {

Rect cancelRectFor(int width) { return {width - 25, 10, width - 15, 20}; }

Rect barRectFor(int width, int height) { return {24, height - 18, 24 + (width - 48), height - 18 + 5}; }

Rect progressTextRect(const Rect& bar, float fraction) {
  const int x = static_cast<int>(static_cast<float>(bar.width()) * fraction + 24.0f);
  const int y = bar.top - 16;
  return {x, y, x, y + 8};
}

std::string nextBusyText(const std::string& text) { return text.size() < 3 ? text + "." : std::string(); }

void centreIn(const Rect& area, int width, int height, int& x, int& y) {
  x = (area.left + area.right - width) / 2;
  y = (area.top + area.bottom - height) / 2;
}

std::string percentText(int permille) { return _Util::formatString("%d%%", permille / 10); }

}  // namespace Launcher
