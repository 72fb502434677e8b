// A private X server for one test (Xvfb on a display number it picks itself,
// 1024 x 768, 24 bits, 96 dpi), optionally with a window manager (openbox),
// and the X clients the window tests run on it: xdotool to find, click and
// drag windows, xwd to capture them, xprop and xwininfo to read their
// properties.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/TestSupport.h"

namespace testing_support {

class XServer {
 public:
  enum class WindowManager { kNone, kOpenbox };

  // Starts the server, and the window manager when asked; a test failure
  // when either does not come up. Moving a window by dragging needs a window
  // manager: the window asks it to take over the move.
  explicit XServer(WindowManager manager = WindowManager::kNone);
  ~XServer();
  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;

  // ":N", for DISPLAY; empty when the server did not start.
  const std::string& display() const { return display_; }

  struct Window {
    std::string id;
    int x = 0, y = 0, width = 0, height = 0;
  };
  // The first viewable window whose class (WM_CLASS) is `windowClass`;
  // nothing when none showed up within `timeout`.
  std::optional<Window> waitForWindow(const std::string& windowClass, std::chrono::seconds timeout) const;
  // The same for the top-level window titled `name` (xdotool does not read
  // UTF8_STRING titles).
  std::optional<Window> waitForWindowNamed(const std::string& name, std::chrono::seconds timeout) const;
  // The id of the window that owns `window` (WM_TRANSIENT_FOR); empty when
  // none does.
  std::string owner(const Window& window) const;
  // Focuses the window and presses a key (xdotool's key names).
  bool key(const Window& window, const std::string& name) const;
  // Moves the pointer to the screen point and clicks the left button.
  bool click(int x, int y) const;
  // Presses the left button at one screen point, moves the pointer to the
  // other in steps and releases it there.
  bool drag(int fromX, int fromY, int toX, int toY) const;
  // Writes the window's content as an xwd dump.
  bool capture(const Window& window, const std::filesystem::path& out) const;

 private:
  ProcessResult client(const std::vector<std::string>& argv) const;

  TempDir dir_;
  std::unique_ptr<ChildProcess> server_;
  std::unique_ptr<ChildProcess> windowManager_;
  std::string display_;
};

}  // namespace testing_support
