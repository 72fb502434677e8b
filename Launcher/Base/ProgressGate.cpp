/*
 * Cuts a fraction down to whole permille and compares it with the last one passed on.
 */
#include "Launcher/Base/ProgressGate.h"

namespace Launcher {

std::optional<int> ProgressGate::accept(float fraction, int64_t nowMilliseconds) {
  const int permille = static_cast<int>(fraction * 1000.0f);
  if (permille == lastPermille_) return std::nullopt;
  // Values outside 1..999 skip the clock, so 1000 is not delayed.
  if (permille >= 1 && permille <= 999) {
    if (nowMilliseconds - lastTick_ < interval_) return std::nullopt;
    lastTick_ = nowMilliseconds;
  }
  lastPermille_ = permille;
  return permille;
}

}  // namespace Launcher
