#include "Launcher/LauncherWnd.h"

#include <unordered_set>

namespace Launcher {

namespace {

// The live window objects of the process.
std::mutex g_registryMutex;
std::unordered_set<CLauncherWnd*> g_registry;

}  // namespace

CLauncherWnd::CLauncherWnd() {
  std::lock_guard<std::mutex> lock(g_registryMutex);
  g_registry.insert(this);
}

CLauncherWnd::~CLauncherWnd() {
  // Members are destroyed after this body, so the object leaves the registry before host_ goes,
  // and a lookup holding the registry lock never reaches a dead host.
  std::lock_guard<std::mutex> lock(g_registryMutex);
  g_registry.erase(this);
}

LResult CLauncherWnd::defaultProc(uint32_t message, WParam, LParam) {
  if (message == WND_CLOSE) destroyWindow();
  return 0;
}

LResult CLauncherWnd::windowProc(uint32_t message, WParam wParam, LParam lParam) {
  switch (message) {
    case WND_DESTROY:
      onDestroy();
      return defaultProc(message, wParam, lParam);
    case WND_TIMER:
      return onTimer(wParam, lParam);
    default:
      return defaultProc(message, wParam, lParam);
  }
}

LResult CLauncherWnd::onTimer(WParam wParam, LParam lParam) { return defaultProc(WND_TIMER, wParam, lParam); }
LResult CLauncherWnd::onLButtonDown(WParam, LParam) { return 0; }
LResult CLauncherWnd::onNcHitTest(WParam, LParam) { return 0; }
void CLauncherWnd::onDestroy() { hasWindow_ = false; }
void CLauncherWnd::onPaint() {}
void CLauncherWnd::onCreate() {}

void CLauncherWnd::postMessage(uint32_t message, WParam wParam, LParam lParam) {
  {
    std::lock_guard<std::mutex> lock(queueMutex_);
    if (!accepting_) return;
    queue_.push_back({message, wParam, lParam});
  }
  queueReady_.notify_one();
}

void CLauncherWnd::destroyWindow() {
  if (!hasWindow_) return;
  {
    std::lock_guard<std::mutex> lock(queueMutex_);
    accepting_ = false;
    queue_.clear();
  }
  windowProc(WND_DESTROY, 0, 0);
  hasWindow_ = false;
}

int CLauncherWnd::messageLoop() {
  if (!hasWindow_) {
    {
      std::lock_guard<std::mutex> lock(queueMutex_);
      accepting_ = true;
    }
    hasWindow_ = true;
    onCreate();
  }
  exitCode = 2;
  while (hasWindow_) {
    Posted posted;
    {
      std::unique_lock<std::mutex> lock(queueMutex_);
      queueReady_.wait(lock, [&] { return !queue_.empty(); });
      posted = queue_.front();
      queue_.pop_front();
    }
    windowProc(posted.message, posted.wParam, posted.lParam);
  }
  return exitCode;
}

}  // namespace Launcher
