// A one-line progress bar on standard error, shown only when standard error
// is a terminal, so a launcher started from a shell (or without a display)
// still shows how far it is. Used by the window thread only.
#pragma once

namespace Launcher {

class TerminalProgress {
 public:
  TerminalProgress();
  // Redraws the line for a permille value (0..1000).
  void show(int permille);
  // Ends the line, if one was drawn.
  void finish();

 private:
  bool enabled_;
  bool drawn_ = false;
};

// Whether standard error is a terminal.
bool standardErrorIsTerminal();

}  // namespace Launcher
