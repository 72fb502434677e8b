// A minimal window base: one top-level window, its message loop and the
// messages other threads post to it. The platform part (WindowHost) owns the
// real window, turns user input into messages and draws a Frame; without a
// display a headless host runs the same loop off-screen.
//
// Threading: postMessage, setTimer and killTimer are safe from any thread;
// everything else runs on the thread that runs messageLoop.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "Util/NativeString.h"

namespace Launcher {

using WParam = uint64_t;
using LParam = int64_t;
using LResult = int64_t;

// The class of the splash window.
inline constexpr const char* kWindowClassName = "Halvex.Launcher";

// Window messages, numbered as on Windows.
enum WindowMessage : uint32_t {
  WND_DESTROY = 0x0002,
  WND_PAINT = 0x000F,
  WND_CLOSE = 0x0010,
  WND_SETCURSOR = 0x0020,
  WND_NCHITTEST = 0x0084,
  WND_TIMER = 0x0113,
  WND_LBUTTONDOWN = 0x0201,
  // The application's own messages.
  MSG_PROGRESS = 0x1401,
  MSG_RESULT = 0x1402,
  MSG_CLOSE = 0x1403,
  MSG_BACKGROUND = 0x1404,
};

// Hit-test answers.
enum HitTest : LResult { HIT_CLIENT = 1, HIT_CAPTION = 2 };

enum class Cursor { ARROW, HAND };

// A point packed into an LParam: x in the low word, y in the high word.
inline LParam pointParam(int x, int y) {
  return static_cast<LParam>((static_cast<uint32_t>(y) & 0xFFFF) << 16 | (static_cast<uint32_t>(x) & 0xFFFF));
}

struct Rect {
  int left = 0, top = 0, right = 0, bottom = 0;
  int width() const { return right - left; }
  int height() const { return bottom - top; }
  bool contains(int x, int y) const { return x >= left && x < right && y >= top && y < bottom; }
  bool operator==(const Rect&) const = default;
};

struct Color {
  uint8_t r, g, b;
  bool operator==(const Color&) const = default;
};

// Everything one paint of the splash window shows, back to front.
struct Frame {
  int width = 0, height = 0;
  bool hasBackground = false;   // else the window colour
  Rect cancelRect;              // white cross, 2 pixels wide
  Rect barRect;                 // empty: no bar
  int barPosition = 0;          // 0..1000
  std::string statusText;       // empty: none
  Rect textRect;                // the text is centred on it
};

class CLauncherWnd;

// The platform window behind a CLauncherWnd.
class WindowHost {
 public:
  virtual ~WindowHost() = default;

  // A real window when a display is there, else the headless host.
  static std::unique_ptr<WindowHost> create(CLauncherWnd& owner);
  static std::unique_ptr<WindowHost> createHeadless(CLauncherWnd& owner);
  // Whether the session has a display to show windows and boxes on.
  static bool displayAvailable();

  // Creates the hidden window with the icon file (may be empty).
  virtual bool createWindow(const _Util::NativeString& iconPath) = 0;
  virtual void destroyWindow() = 0;
  // Thread-safe.
  virtual void post(uint32_t message, WParam wParam, LParam lParam) = 0;
  // The next message for the window; false when there will be none. A host
  // whose system hands messages to the window itself (Windows) dispatches
  // them to the owner here and returns false once the window is gone.
  virtual bool getMessage(uint32_t& message, WParam& wParam, LParam& lParam) = 0;
  // Thread-safe; a timer posts WND_TIMER with its id every period.
  virtual void setTimer(uint32_t id, uint32_t milliseconds) = 0;
  virtual void killTimer(uint32_t id) = 0;
  // Replaces the background picture; false (and none) when the file is no
  // usable bitmap.
  virtual bool loadBitmap(const _Util::NativeString& path, int& width, int& height) = 0;
  virtual Rect workArea() = 0;
  // Moves, sizes, shows and raises the window.
  virtual void place(int x, int y, int width, int height) = 0;
  virtual void bringToForeground() = 0;
  virtual void invalidate() = 0;
  virtual void setCursor(Cursor cursor) = 0;
  virtual int verticalDpi() = 0;
  virtual void paint(const Frame& frame) = 0;
  // The progress bar as a control of its own (Windows): made with the
  // window, moved by layout, set at each progress step. A host that draws
  // the bar from the Frame keeps these defaults.
  virtual bool hasProgressBar() { return true; }
  virtual void placeProgressBar(const Rect& bar) { (void)bar; }
  virtual void setProgressBar(int permille) { (void)permille; }
  // The system's handle of the window (an HWND on Windows); null when the
  // host has none.
  virtual const void* nativeHandle() const { return nullptr; }
  // A modal box owned by the window, UTF-8 texts; false when this host has
  // no window to own one.
  virtual bool showMessageBox(const std::string& caption, const std::string& text) {
    (void)caption;
    (void)text;
    return false;
  }
  // A modal box with Retry (the default) and Cancel, owned by the window:
  // whether the player chose Retry; nothing when this host has no window.
  virtual std::optional<bool> askRetry(const std::string& caption, const std::string& text) {
    (void)caption;
    (void)text;
    return std::nullopt;
  }
};

class CLauncherWnd {
 public:
  CLauncherWnd();
  virtual ~CLauncherWnd();

  CLauncherWnd(const CLauncherWnd&) = delete;
  CLauncherWnd& operator=(const CLauncherWnd&) = delete;

  virtual LResult windowProc(uint32_t message, WParam wParam, LParam lParam);
  virtual LResult onTimer(WParam wParam, LParam lParam);
  virtual LResult onLButtonDown(WParam wParam, LParam lParam);
  virtual LResult onNcHitTest(WParam wParam, LParam lParam);
  virtual void onDestroy();
  virtual void onPaint();
  virtual void onCreate();

  // Creates the window and runs the loop until it is destroyed; returns
  // exitCode (2 at once when no window can be created).
  int messageLoop();
  // Runs the loop on the given host instead of the platform's choice.
  int messageLoop(std::unique_ptr<WindowHost> host);

  // Queues a message for the window thread; dropped when there is no window.
  void postMessage(uint32_t message, WParam wParam, LParam lParam);
  // Takes the window off the screen, then dispatches WND_DESTROY.
  void destroyWindow();

  bool hasWindow() const { return hasWindow_; }
  int exitCode = 2;

  // The platform window: null until the loop starts; kept until the object
  // goes away so late posts from other threads land in a closed queue.
  WindowHost* host() const { return host_.get(); }
  // The live window object whose host shows the system window `handle`;
  // null for any other handle. Window thread only.
  static CLauncherWnd* fromNativeHandle(const void* handle);

 protected:
  LResult defaultProc(uint32_t message, WParam wParam, LParam lParam);

 private:
  std::mutex hostMutex_;
  std::unique_ptr<WindowHost> host_;
  bool hasWindow_ = false;
};

}  // namespace Launcher
