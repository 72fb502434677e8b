// Decides which progress values are passed on: repeats of the shown permille
// are dropped, and values strictly between 0 and 1000 at most every
// `intervalMilliseconds` (16 by default: one frame; 0 passes every change).
//
// Thread-safety: none; one thread owns a gate.
#pragma once

#include <cstdint>
#include <optional>

namespace Launcher {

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

}  // namespace Launcher
