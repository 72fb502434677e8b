// The splash window part of the launcher's driver: background picture,
// progress bar with its percentage, busy dots and the cancel cross.
#include <bit>
#include <chrono>

#include "Launcher/Base/StoragePaths.h"
#include "Launcher/Driver/MainProcessWin.h"
#include "Launcher/Log/Log.h"

using namespace Launcher;

namespace {

int64_t tickMilliseconds() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

int pointX(LParam lParam) { return static_cast<int>(static_cast<uint32_t>(lParam) & 0xFFFF); }
int pointY(LParam lParam) { return static_cast<int>((static_cast<uint32_t>(lParam) >> 16) & 0xFFFF); }

}  // namespace

LResult CMainProcess_Win::windowProc(uint32_t message, WParam wParam, LParam lParam) {
  switch (message) {
    case WND_SETCURSOR:
      if (host() != nullptr)
        host()->setCursor(cancelRect.contains(pointX(lParam), pointY(lParam)) ? Cursor::HAND : Cursor::ARROW);
      return 1;
    case WND_CLOSE:
      if (!cancelRequested) {
        cancelRequested = true;
        postClose();
      }
      return defaultProc(message, wParam, lParam);
    case MSG_PROGRESS:
      showProgress(std::bit_cast<float>(static_cast<uint32_t>(wParam)));
      return defaultProc(message, wParam, lParam);
    case MSG_RESULT:
      setPatchResult(static_cast<RESULT_CODE>(wParam));
      return defaultProc(message, wParam, lParam);
    case MSG_CLOSE:
      destroyWindow();
      return defaultProc(message, wParam, lParam);
    case MSG_BACKGROUND:
      if (loadBackground()) layout();
      return defaultProc(message, wParam, lParam);
    default:
      return CLauncherWnd::windowProc(message, wParam, lParam);
  }
}

void CMainProcess_Win::showProgress(float fraction) {
  const std::optional<int> permille = progressGate.accept(fraction, tickMilliseconds());
  if (!permille) return;
  barPosition = *permille;
  if (host() != nullptr) host()->setProgressBar(*permille);
  terminalProgress.show(*permille);
  {
    std::lock_guard<std::mutex> lock(statusMutex);
    textRect = progressTextRect(barRect, fraction);
    statusText = percentText(*permille);
  }
  if (host() != nullptr) host()->invalidate();
}

LResult CMainProcess_Win::onTimer(WParam wParam, LParam) {
  if (wParam != TIMER_BUSY) return 0;
  {
    std::lock_guard<std::mutex> lock(statusMutex);
    textRect = {0, height - 50, width, height};
    statusText = nextBusyText(statusText);
  }
  if (host() != nullptr) host()->invalidate();
  return 0;
}

void CMainProcess_Win::setBusyAnimation(bool on) {
  std::lock_guard<std::mutex> lock(busyMutex);
  busyRequested = on;
  updateBusyAnimation();
}

void CMainProcess_Win::reportTransferWaiting(bool waiting) {
  std::lock_guard<std::mutex> lock(busyMutex);
  waitingTransfers += waiting ? 1 : -1;
  updateBusyAnimation();
}

void CMainProcess_Win::updateBusyAnimation() {
  const bool on = busyRequested || waitingTransfers > 0;
  if (on == busyShown) return;
  busyShown = on;
  {
    std::lock_guard<std::mutex> lock(statusMutex);
    statusText.clear();
  }
  if (host() == nullptr) return;
  if (on) {
    host()->setTimer(TIMER_BUSY, 300);
  } else {
    host()->killTimer(TIMER_BUSY);
  }
}

LResult CMainProcess_Win::onLButtonDown(WParam, LParam lParam) {
  if (!cancelRect.contains(pointX(lParam), pointY(lParam))) return 0;
  Log("Cancel Button Clicked");
  if (!cancelRequested) {
    cancelRequested = true;
    postClose();
  }
  return 0;
}

LResult CMainProcess_Win::onNcHitTest(WParam, LParam lParam) {
  return cancelRect.contains(pointX(lParam), pointY(lParam)) ? HIT_CLIENT : HIT_CAPTION;
}

void CMainProcess_Win::onDestroy() {
  shutdown();
  if (host() != nullptr) host()->killTimer(TIMER_BUSY);
  terminalProgress.finish();
  CLauncherWnd::onDestroy();
}

Frame CMainProcess_Win::frame() const {
  Frame out;
  out.width = width;
  out.height = height;
  out.hasBackground = hasBackground;
  out.cancelRect = cancelRect;
  out.barRect = barRect;
  out.barPosition = barPosition;
  std::lock_guard<std::mutex> lock(statusMutex);
  out.statusText = statusText;
  out.textRect = textRect;
  return out;
}

void CMainProcess_Win::onPaint() {
  if (host() != nullptr) host()->paint(frame());
}

bool CMainProcess_Win::loadBackground() {
  if (host() == nullptr) return false;
  int pictureWidth = 0;
  int pictureHeight = 0;
  const NativeString found = findFile(NSTR("Launcher_bg.bmp"), [&](const NativeString& path) {
    return host()->loadBitmap(path, pictureWidth, pictureHeight);
  });
  hasBackground = !found.empty();
  if (!hasBackground) return false;
  width = pictureWidth;
  height = pictureHeight;
  return true;
}

void CMainProcess_Win::layout() {
  if (!hasWindow() || host() == nullptr) return;
  cancelRect = cancelRectFor(width);
  if (hasProgressControl) {
    barRect = barRectFor(width, height);
    host()->placeProgressBar(barRect);
  }
  int x = 0;
  int y = 0;
  centreIn(host()->workArea(), width, height, x, y);
  host()->place(x, y, width, height);
}

void CMainProcess_Win::onCreate() {
  loadBackground();
  hasProgressControl = host() != nullptr && host()->hasProgressBar();
  layout();
  if (host() != nullptr) host()->bringToForeground();
  if (!worker.joinable()) startUpdateWorker();
}
