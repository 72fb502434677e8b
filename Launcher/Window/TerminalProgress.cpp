#include "Launcher/Window/TerminalProgress.h"

#include <cstdio>
#include <string>

namespace Launcher {

TerminalProgress::TerminalProgress() : enabled_(standardErrorIsTerminal()) {}

void TerminalProgress::show(int permille) {
  if (!enabled_) return;
  constexpr int kWidth = 40;
  const int filled = permille * kWidth / 1000;
  const std::string bar = std::string(filled, '#') + std::string(kWidth - filled, '-');
  std::fprintf(stderr, "\r[%s] %3d%%", bar.c_str(), permille / 10);
  std::fflush(stderr);
  drawn_ = true;
}

void TerminalProgress::finish() {
  if (!drawn_) return;
  std::fputc('\n', stderr);
  drawn_ = false;
}

}  // namespace Launcher
