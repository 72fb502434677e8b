// The splash window on Windows: a window of the class "Halvex.Launcher",
// drawn with GDI into a memory bitmap, with the system's progress bar
// control. The class procedure hands the window's messages to its
// CLauncherWnd; everything else gets the default window procedure.
#include <windows.h>
#include <commctrl.h>
#include <uxtheme.h>
#include <windowsx.h>

#include <atomic>
#include <map>
#include <mutex>

#include "Launcher/Window/LauncherWnd.h"
#include "Util/Text.h"

namespace Launcher {

namespace {

constexpr COLORREF kTextColor = RGB(255, 96, 96);
constexpr COLORREF kBarBackground = RGB(65, 65, 65);
constexpr COLORREF kBarColor = RGB(255, 67, 67);
constexpr COLORREF kCrossColor = RGB(255, 255, 255);
constexpr UINT kTextFormat = DT_CENTER | DT_VCENTER | DT_NOCLIP;

const wchar_t* className() {
  static const _Util::NativeString name = _Util::fromUtf8(kWindowClassName);
  return name.c_str();
}

// System cursors, each loaded once per process.
HCURSOR cachedCursor(LPCSTR id) {
  static std::mutex mutex;
  static std::map<LPCSTR, HCURSOR> cursors;
  std::lock_guard<std::mutex> lock(mutex);
  HCURSOR& cursor = cursors[id];
  if (cursor == nullptr) cursor = ::LoadCursorA(nullptr, id);
  return cursor;
}

LRESULT CALLBACK classProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Registers the class at most once per process; the icon is the file's, or
// none when there is no file.
bool registerClass(HINSTANCE instance, const _Util::NativeString& iconPath) {
  static bool registered = false;
  if (registered) return true;
  HICON icon = nullptr;
  if (!iconPath.empty())
    icon = static_cast<HICON>(
        ::LoadImageW(nullptr, iconPath.c_str(), IMAGE_ICON, 0, 0, LR_LOADFROMFILE | LR_SHARED | LR_DEFAULTSIZE));
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof(windowClass);
  windowClass.style = CS_HREDRAW | CS_VREDRAW;
  windowClass.lpfnWndProc = classProc;
  windowClass.hInstance = instance;
  windowClass.hIcon = icon;
  windowClass.hIconSm = icon;
  windowClass.hCursor = cachedCursor(IDC_ARROW);
  windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  windowClass.lpszClassName = className();
  registered = ::RegisterClassExW(&windowClass) != 0;
  return registered;
}

class GdiHost : public WindowHost {
 public:
  explicit GdiHost(CLauncherWnd& owner) : owner_(owner) {}

  ~GdiHost() override {
    destroyWindow();
    if (font_ != nullptr) ::DeleteObject(font_);
    if (background_ != nullptr) ::DeleteObject(background_);
  }

  bool createWindow(const _Util::NativeString& iconPath) override {
    HINSTANCE instance = ::GetModuleHandleW(nullptr);
    if (!registerClass(instance, iconPath)) return false;
    HWND window = ::CreateWindowExW(0, className(), L"", 0, 0, 0, 0, 0, nullptr, nullptr, instance, nullptr);
    if (window == nullptr) return false;
    // From here on the class procedure finds the owner by this handle.
    window_ = window;
    // No caption and no border.
    ::SetWindowLongPtrW(window, GWL_STYLE, 0);
    createProgressBar(window, instance);
    font_ = ::CreateFontW(-::MulDiv(9, verticalDpi(), 72), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, 0, 0, 0, 0, 0,
                          L"arial");
    return true;
  }

  void destroyWindow() override {
    // Posts and lookups stop seeing the window before it goes.
    if (HWND window = window_.exchange(nullptr)) ::DestroyWindow(window);
    bar_ = nullptr;
  }

  void post(uint32_t message, WParam wParam, LParam lParam) override {
    if (HWND window = window_.load()) ::PostMessageW(window, message, wParam, lParam);
  }

  bool getMessage(uint32_t&, WParam&, LParam&) override {
    MSG message;
    while (window_.load() != nullptr && ::GetMessageW(&message, nullptr, 0, 0) > 0) {
      ::TranslateMessage(&message);
      ::DispatchMessageW(&message);
    }
    return false;
  }

  // A timer of this process's window may be set from any of its threads;
  // WM_TIMER still arrives on the window's thread.
  void setTimer(uint32_t id, uint32_t milliseconds) override {
    if (HWND window = window_.load()) ::SetTimer(window, id, milliseconds, nullptr);
  }

  void killTimer(uint32_t id) override {
    if (HWND window = window_.load()) ::KillTimer(window, id);
  }

  bool loadBitmap(const _Util::NativeString& path, int& width, int& height) override {
    if (background_ != nullptr) ::DeleteObject(background_);
    background_ = static_cast<HBITMAP>(::LoadImageW(nullptr, path.c_str(), IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE));
    BITMAP info{};
    if (background_ == nullptr || ::GetObjectW(background_, sizeof(info), &info) == 0) return false;
    width = info.bmWidth;
    height = info.bmHeight;
    return width >= 1 && height >= 1;
  }

  Rect workArea() override {
    RECT area{};
    if (::SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0)) return {area.left, area.top, area.right, area.bottom};
    return {0, 0, ::GetSystemMetrics(SM_CXSCREEN), ::GetSystemMetrics(SM_CYSCREEN)};
  }

  void place(int x, int y, int width, int height) override {
    HWND window = window_.load();
    if (window == nullptr) return;
    ::SetWindowPos(window, HWND_TOP, x, y, width, height, SWP_SHOWWINDOW | SWP_FRAMECHANGED | SWP_NOOWNERZORDER);
    ::UpdateWindow(window);
  }

  void bringToForeground() override {
    if (HWND window = window_.load()) ::SetForegroundWindow(window);
  }

  void invalidate() override {
    if (HWND window = window_.load()) ::InvalidateRect(window, nullptr, FALSE);
  }

  void setCursor(Cursor cursor) override { ::SetCursor(cachedCursor(cursor == Cursor::HAND ? IDC_HAND : IDC_ARROW)); }

  int verticalDpi() override {
    HWND window = window_.load();
    HDC context = ::GetDC(window);
    if (context == nullptr) return 96;
    const int dpi = ::GetDeviceCaps(context, LOGPIXELSY);
    ::ReleaseDC(window, context);
    return dpi;
  }

  // Runs inside WM_PAINT: composes the frame in memory and copies it out in
  // one go, so the window never shows a half-drawn picture.
  void paint(const Frame& frame) override {
    if (paintContext_ == nullptr) return;
    HDC memory = ::CreateCompatibleDC(paintContext_);
    HBITMAP canvas = ::CreateCompatibleBitmap(paintContext_, frame.width, frame.height);
    HGDIOBJ oldCanvas = ::SelectObject(memory, canvas);
    if (frame.hasBackground && background_ != nullptr) {
      HDC picture = ::CreateCompatibleDC(paintContext_);
      HGDIOBJ oldPicture = ::SelectObject(picture, background_);
      ::BitBlt(memory, 0, 0, frame.width, frame.height, picture, 0, 0, SRCCOPY);
      ::SelectObject(picture, oldPicture);
      ::DeleteDC(picture);
    } else {
      const RECT all{0, 0, frame.width, frame.height};
      ::FillRect(memory, &all, ::GetSysColorBrush(COLOR_WINDOW));
    }
    drawCross(memory, frame.cancelRect);
    if (!frame.statusText.empty()) {
      HGDIOBJ oldFont = font_ != nullptr ? ::SelectObject(memory, font_) : nullptr;
      ::SetTextColor(memory, kTextColor);
      ::SetBkMode(memory, TRANSPARENT);
      RECT box{frame.textRect.left, frame.textRect.top, frame.textRect.right, frame.textRect.bottom};
      ::DrawTextA(memory, frame.statusText.c_str(), -1, &box, kTextFormat);
      if (oldFont != nullptr) ::SelectObject(memory, oldFont);
    }
    ::BitBlt(paintContext_, 0, 0, frame.width, frame.height, memory, 0, 0, SRCCOPY);
    ::SelectObject(memory, oldCanvas);
    ::DeleteObject(canvas);
    ::DeleteDC(memory);
  }

  bool hasProgressBar() override { return bar_ != nullptr; }

  void placeProgressBar(const Rect& bar) override {
    if (bar_ == nullptr) return;
    // The control's visual style and edge would hide the bar colours. The
    // style goes first: a control that loses its style puts its edge back.
    // Empty names switch the style off; Wine 8 refuses them (it cannot make
    // an atom of ""), and a name no theme has does the same there.
    if (FAILED(::SetWindowTheme(bar_, L"", L""))) ::SetWindowTheme(bar_, L" ", L" ");
    const LONG_PTR edges = WS_EX_DLGMODALFRAME | WS_EX_WINDOWEDGE | WS_EX_CLIENTEDGE | WS_EX_STATICEDGE;
    ::SetWindowLongPtrW(bar_, GWL_EXSTYLE, ::GetWindowLongPtrW(bar_, GWL_EXSTYLE) & ~edges);
    // Re-evaluating the frame lets the bar's colours fill all its pixels.
    ::SetWindowPos(bar_, nullptr, bar.left, bar.top, bar.width(), bar.height(),
                   SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOREDRAW | SWP_FRAMECHANGED);
  }

  void setProgressBar(int permille) override {
    if (bar_ != nullptr) ::PostMessageW(bar_, PBM_SETPOS, static_cast<WPARAM>(permille), 0);
  }

  const void* nativeHandle() const override { return window_.load(); }

  bool showMessageBox(const std::string& caption, const std::string& text) override {
    HWND window = window_.load();
    if (window == nullptr) return false;
    ::MessageBoxW(window, _Util::fromUtf8(text).c_str(), _Util::fromUtf8(caption).c_str(), MB_OK);
    return true;
  }

  std::optional<bool> askRetry(const std::string& caption, const std::string& text) override {
    HWND window = window_.load();
    if (window == nullptr) return std::nullopt;
    return ::MessageBoxW(window, _Util::fromUtf8(text).c_str(), _Util::fromUtf8(caption).c_str(),
                         MB_RETRYCANCEL | MB_ICONWARNING) == IDRETRY;
  }

  // The window's messages, as the owner's handlers take them.
  LRESULT handle(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
      case WM_PAINT: {
        PAINTSTRUCT paint{};
        paintContext_ = ::BeginPaint(window, &paint);
        owner_.windowProc(WND_PAINT, 0, 0);
        paintContext_ = nullptr;
        ::EndPaint(window, &paint);
        return 0;
      }
      case WM_ERASEBKGND:
        return 1;
      case WM_SETCURSOR: {
        POINT point{};
        ::GetCursorPos(&point);
        ::ScreenToClient(window, &point);
        return owner_.windowProc(WND_SETCURSOR, wParam, pointParam(point.x, point.y));
      }
      case WM_NCHITTEST: {
        const LRESULT hit = ::DefWindowProcW(window, message, wParam, lParam);
        if (hit != HTCLIENT) return hit;
        POINT point{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
        ::ScreenToClient(window, &point);
        return owner_.windowProc(WND_NCHITTEST, wParam, pointParam(point.x, point.y));
      }
      case WM_TIMER:
      case WM_LBUTTONDOWN:
      case WM_CLOSE:
      case MSG_PROGRESS:
      case MSG_RESULT:
      case MSG_CLOSE:
      case MSG_BACKGROUND:
        return owner_.windowProc(message, wParam, lParam);
      default:
        // WM_DESTROY included: the owner runs its own destroy handler once
        // the window is gone (CLauncherWnd::destroyWindow).
        return ::DefWindowProcW(window, message, wParam, lParam);
    }
  }

 private:
  void createProgressBar(HWND window, HINSTANCE instance) {
    INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_PROGRESS_CLASS};
    ::InitCommonControlsEx(&controls);
    bar_ = ::CreateWindowExW(WS_EX_TRANSPARENT, PROGRESS_CLASSW, nullptr, WS_CHILD | WS_VISIBLE | PBS_SMOOTH, 0, 0, 0,
                             0, window, nullptr, instance, nullptr);
    if (bar_ == nullptr) return;
    ::SendMessageW(bar_, PBM_SETRANGE32, 0, 1000);
    ::SendMessageW(bar_, PBM_SETBKCOLOR, 0, kBarBackground);
    ::SendMessageW(bar_, PBM_SETBARCOLOR, 0, kBarColor);
  }

  static void drawCross(HDC context, const Rect& cross) {
    HPEN pen = ::CreatePen(PS_SOLID, 2, kCrossColor);
    HGDIOBJ oldPen = ::SelectObject(context, pen);
    ::MoveToEx(context, cross.left, cross.top, nullptr);
    ::LineTo(context, cross.right, cross.bottom);
    ::MoveToEx(context, cross.right, cross.top, nullptr);
    ::LineTo(context, cross.left, cross.bottom);
    ::SelectObject(context, oldPen);
    ::DeleteObject(pen);
  }

  CLauncherWnd& owner_;
  // Read by other threads to post and to set timers.
  std::atomic<HWND> window_{nullptr};
  HWND bar_ = nullptr;
  HFONT font_ = nullptr;
  HBITMAP background_ = nullptr;
  HDC paintContext_ = nullptr;
};

LRESULT CALLBACK classProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  CLauncherWnd* owner = CLauncherWnd::fromNativeHandle(window);
  if (owner == nullptr) return ::DefWindowProcW(window, message, wParam, lParam);
  return static_cast<GdiHost*>(owner->host())->handle(window, message, wParam, lParam);
}

}  // namespace

// Windows always has a desktop; Wine without an X display cannot make
// windows, and the run then goes on off-screen as on POSIX.
bool WindowHost::displayAvailable() {
  static const bool available = [] {
    HWND probe = ::CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, nullptr, nullptr, ::GetModuleHandleW(nullptr),
                                   nullptr);
    if (probe == nullptr) return false;
    ::DestroyWindow(probe);
    return true;
  }();
  return available;
}

std::unique_ptr<WindowHost> WindowHost::create(CLauncherWnd& owner) {
  if (displayAvailable()) return std::make_unique<GdiHost>(owner);
  return createHeadless(owner);
}

}  // namespace Launcher
