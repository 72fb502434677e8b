// A minimal window base: one top-level window, a thread-safe queue of posted
// messages, and a message loop that dispatches them to windowProc on the
// thread that runs the loop. The platform window (drawing, input) is attached
// by the subclass; without a display the loop still runs and dispatches.
//
// Threading: postMessage is safe from any thread; everything else runs on the
// window thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>

namespace Launcher {

using WParam = uint64_t;
using LParam = int64_t;
using LResult = int64_t;

// Window messages, numbered as on Windows.
enum WindowMessage : uint32_t {
  WND_DESTROY = 0x0002,
  WND_CLOSE = 0x0010,
  WND_TIMER = 0x0113,
  // The application's own messages.
  MSG_PROGRESS = 0x1401,
  MSG_RESULT = 0x1402,
  MSG_CLOSE = 0x1403,
  MSG_BACKGROUND = 0x1404,
};

class CLauncherWnd {
 public:
  CLauncherWnd();
  virtual ~CLauncherWnd();

  CLauncherWnd(const CLauncherWnd&) = delete;
  CLauncherWnd& operator=(const CLauncherWnd&) = delete;

  // Virtual operations, in slot order.
  virtual LResult windowProc(uint32_t message, WParam wParam, LParam lParam);
  virtual LResult onTimer(WParam wParam, LParam lParam);
  virtual LResult onLButtonDown(WParam wParam, LParam lParam);
  virtual LResult onNcHitTest(WParam wParam, LParam lParam);
  virtual void onDestroy();
  virtual void onPaint();
  virtual void onCreate();

  // Creates the window, runs the loop until it is destroyed; returns exitCode.
  int messageLoop();

  // Queues a message for the window thread; dropped when there is no window.
  void postMessage(uint32_t message, WParam wParam, LParam lParam);

  // Destroys the window: WND_DESTROY is dispatched at once.
  void destroyWindow();

  bool hasWindow() const { return hasWindow_; }
  int exitCode = 2;

 protected:
  // Default processing of a message.
  LResult defaultProc(uint32_t message, WParam wParam, LParam lParam);

 private:
  struct Posted {
    uint32_t message;
    WParam wParam;
    LParam lParam;
  };

  bool hasWindow_ = false;
  std::mutex queueMutex_;
  std::condition_variable queueReady_;
  std::deque<Posted> queue_;
  bool accepting_ = false;
};

}  // namespace Launcher
