#include "Launcher/Window/LauncherWnd.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <unordered_set>

#include "Launcher/Base/StoragePaths.h"
#include "Launcher/Window/Bitmap.h"

namespace Launcher {

namespace {

// The live window objects of the process.
std::mutex g_registryMutex;
std::unordered_set<CLauncherWnd*> g_registry;

// A window without a display: the queue and the timers of a real one, and
// nothing drawn. The run goes on exactly as with a window.
class HeadlessHost : public WindowHost {
 public:
  bool createWindow(const _Util::NativeString&) override {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    return true;
  }

  void destroyWindow() override {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = false;
    queue_.clear();
    timers_.clear();
  }

  void post(uint32_t message, WParam wParam, LParam lParam) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!open_) return;
      queue_.push_back({message, wParam, lParam});
    }
    ready_.notify_one();
  }

  bool getMessage(uint32_t& message, WParam& wParam, LParam& lParam) override {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      if (!open_) return false;
      if (!queue_.empty()) {
        const Posted posted = queue_.front();
        queue_.pop_front();
        message = posted.message;
        wParam = posted.wParam;
        lParam = posted.lParam;
        return true;
      }
      // Due timers become WND_TIMER messages, as on a real window.
      const auto now = Clock::now();
      auto next = Clock::time_point::max();
      for (auto& [id, timer] : timers_) {
        if (timer.due <= now) {
          timer.due = now + timer.period;
          message = WND_TIMER;
          wParam = id;
          lParam = 0;
          return true;
        }
        next = std::min(next, timer.due);
      }
      if (next == Clock::time_point::max()) {
        ready_.wait(lock);
      } else {
        ready_.wait_until(lock, next);
      }
    }
  }

  void setTimer(uint32_t id, uint32_t milliseconds) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!open_) return;
      const auto period = std::chrono::milliseconds(milliseconds);
      timers_[id] = {period, Clock::now() + period};
    }
    ready_.notify_one();
  }

  void killTimer(uint32_t id) override {
    std::lock_guard<std::mutex> lock(mutex_);
    timers_.erase(id);
  }

  bool loadBitmap(const _Util::NativeString& path, int& width, int& height) override {
    return readBitmapSize(path, width, height);
  }
  Rect workArea() override { return {0, 0, 1024, 768}; }
  void place(int, int, int, int) override {}
  void bringToForeground() override {}
  void invalidate() override {}
  void setCursor(Cursor) override {}
  int verticalDpi() override { return 96; }
  void paint(const Frame&) override {}

 private:
  using Clock = std::chrono::steady_clock;
  struct Posted {
    uint32_t message;
    WParam wParam;
    LParam lParam;
  };
  struct Timer {
    Clock::duration period;
    Clock::time_point due;
  };

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Posted> queue_;
  std::map<uint32_t, Timer> timers_;
  bool open_ = false;
};

}  // namespace

std::unique_ptr<WindowHost> WindowHost::createHeadless(CLauncherWnd&) { return std::make_unique<HeadlessHost>(); }

CLauncherWnd::CLauncherWnd() {
  std::lock_guard<std::mutex> lock(g_registryMutex);
  g_registry.insert(this);
}

CLauncherWnd::~CLauncherWnd() {
  std::lock_guard<std::mutex> lock(g_registryMutex);
  g_registry.erase(this);
}

CLauncherWnd* CLauncherWnd::fromNativeHandle(const void* handle) {
  if (handle == nullptr) return nullptr;
  std::lock_guard<std::mutex> lock(g_registryMutex);
  for (CLauncherWnd* window : g_registry) {
    std::lock_guard<std::mutex> hostLock(window->hostMutex_);
    if (window->host_ && window->host_->nativeHandle() == handle) return window;
  }
  return nullptr;
}

LResult CLauncherWnd::defaultProc(uint32_t message, WParam, LParam) {
  switch (message) {
    case WND_CLOSE:
      destroyWindow();
      return 0;
    case WND_NCHITTEST:
      return HIT_CLIENT;
    default:
      return 0;
  }
}

LResult CLauncherWnd::windowProc(uint32_t message, WParam wParam, LParam lParam) {
  switch (message) {
    case WND_DESTROY:
      onDestroy();
      return defaultProc(message, wParam, lParam);
    case WND_PAINT:
      onPaint();
      return 0;
    case WND_NCHITTEST:
      return onNcHitTest(wParam, lParam);
    case WND_TIMER:
      return onTimer(wParam, lParam);
    case WND_LBUTTONDOWN:
      return onLButtonDown(wParam, lParam);
    default:
      return defaultProc(message, wParam, lParam);
  }
}

LResult CLauncherWnd::onTimer(WParam wParam, LParam lParam) { return defaultProc(WND_TIMER, wParam, lParam); }
LResult CLauncherWnd::onLButtonDown(WParam wParam, LParam lParam) {
  return defaultProc(WND_LBUTTONDOWN, wParam, lParam);
}
LResult CLauncherWnd::onNcHitTest(WParam wParam, LParam lParam) { return defaultProc(WND_NCHITTEST, wParam, lParam); }
void CLauncherWnd::onDestroy() { hasWindow_ = false; }
void CLauncherWnd::onPaint() {}
void CLauncherWnd::onCreate() {}

void CLauncherWnd::postMessage(uint32_t message, WParam wParam, LParam lParam) {
  std::lock_guard<std::mutex> lock(hostMutex_);
  if (host_) host_->post(message, wParam, lParam);
}

void CLauncherWnd::destroyWindow() {
  if (!hasWindow_) return;
  // The window leaves the screen first, as a destroyed window does, so the
  // player never watches what WND_DESTROY still waits for.
  host_->destroyWindow();
  windowProc(WND_DESTROY, 0, 0);
  hasWindow_ = false;
}

int CLauncherWnd::messageLoop() { return messageLoop(WindowHost::create(*this)); }

int CLauncherWnd::messageLoop(std::unique_ptr<WindowHost> host) {
  const NativeString icon = findFile(NSTR("favicon.ico"));
  {
    std::lock_guard<std::mutex> lock(hostMutex_);
    host_ = std::move(host);
  }
  if (!host_->createWindow(icon)) return 2;
  hasWindow_ = true;
  onCreate();
  exitCode = 2;
  uint32_t message = 0;
  WParam wParam = 0;
  LParam lParam = 0;
  while (hasWindow_ && host_->getMessage(message, wParam, lParam)) windowProc(message, wParam, lParam);
  return exitCode;
}

}  // namespace Launcher
