// The splash window on POSIX desktops: SDL2 for the window, input and
// drawing, SDL2_ttf with fontconfig for the text.
#include <SDL.h>
#include <SDL_syswm.h>
#include <SDL_ttf.h>
#include <X11/Xutil.h>
#include <fontconfig/fontconfig.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <vector>

#include "Launcher/Window/LauncherWnd.h"
#include "Util/Environment.h"

namespace Launcher {

namespace {

constexpr Color kWindowColor{255, 255, 255};
constexpr Color kTextColor{255, 96, 96};
constexpr Color kBarBackground{65, 65, 65};
constexpr Color kBarColor{255, 67, 67};


// The file of the font that fontconfig picks for a face name.
std::string fontFileFor(const char* face) {
  std::string file;
  if (!FcInit()) return file;
  FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>(face));
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  if (FcPattern* match = FcFontMatch(nullptr, pattern, &result)) {
    FcChar8* path = nullptr;
    if (FcPatternGetString(match, FC_FILE, 0, &path) == FcResultMatch) file = reinterpret_cast<const char*>(path);
    FcPatternDestroy(match);
  }
  FcPatternDestroy(pattern);
  FcFini();
  return file;
}

// The first 32-bit image of an icon file as an SDL surface (our brands ship
// 32-bit bitmap icons); null for anything else.
SDL_Surface* loadIcon(const _Util::NativeString& path) {
  std::ifstream file(path, std::ios::binary);
  const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  const auto u16 = [&](size_t at) { return at + 2 <= bytes.size() ? bytes[at] | bytes[at + 1] << 8 : 0; };
  const auto u32 = [&](size_t at) { return at + 4 <= bytes.size() ? uint32_t(u16(at)) | uint32_t(u16(at + 2)) << 16 : 0u; };
  if (bytes.size() < 22 || u16(0) != 0 || u16(2) != 1 || u16(4) < 1) return nullptr;
  const uint32_t offset = u32(18);
  const int width = static_cast<int>(u32(offset + 4));
  const int height = static_cast<int>(u32(offset + 8)) / 2;
  if (u32(offset) != 40 || u16(offset + 14) != 32 || width < 1 || height < 1 || width > 256 || height > 256)
    return nullptr;
  const size_t pixels = offset + 40;
  if (pixels + size_t(width) * height * 4 > bytes.size()) return nullptr;
  SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormat(0, width, height, 32, SDL_PIXELFORMAT_BGRA32);
  if (surface == nullptr) return nullptr;
  for (int y = 0; y < height; ++y)  // rows are stored bottom-up
    std::memcpy(static_cast<unsigned char*>(surface->pixels) + y * surface->pitch,
                bytes.data() + pixels + size_t(height - 1 - y) * width * 4, size_t(width) * 4);
  return surface;
}

// SDL names an X11 window's class after the executable; window managers and
// tools find the splash by the class the window registers everywhere.
void setWindowClass(SDL_Window* window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11) return;
  XClassHint hint{const_cast<char*>(kWindowClassName), const_cast<char*>(kWindowClassName)};
  XSetClassHint(info.info.x11.display, info.info.x11.window, &hint);
}

class SdlHost : public WindowHost {
 public:
  explicit SdlHost(CLauncherWnd& owner) : owner_(owner) { messageEvent_ = SDL_RegisterEvents(1); }

  ~SdlHost() override {
    destroyWindow();
    if (hiddenWindow_ != nullptr) SDL_DestroyWindow(hiddenWindow_);
    for (auto& [kind, cursor] : cursors_) SDL_FreeCursor(cursor);
    if (TTF_WasInit()) TTF_Quit();
    SDL_Quit();
  }

  bool createWindow(const _Util::NativeString& iconPath) override {
    // A splash needs no GPU: the plain window surface avoids loading a GL
    // stack (on a machine without a GPU, a software one) before the first frame.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    window_ = SDL_CreateWindow("", 0, 0, 1, 1, SDL_WINDOW_BORDERLESS | SDL_WINDOW_HIDDEN);
    if (window_ == nullptr) return false;
    if (SDL_Surface* icon = iconPath.empty() ? nullptr : loadIcon(iconPath)) {
      SDL_SetWindowIcon(window_, icon);
      SDL_FreeSurface(icon);
    }
    renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_SOFTWARE);
    // After the renderer: a GL renderer would make SDL create the X window anew.
    setWindowClass(window_);
    SDL_SetWindowHitTest(window_, &SdlHost::hitTest, this);
    if (TTF_Init() == 0) {
      const std::string font = fontFileFor("arial");
      if (!font.empty()) font_ = TTF_OpenFontDPI(font.c_str(), 9, 96, static_cast<unsigned>(verticalDpi()));
    }
    open_ = true;
    return true;
  }

  void destroyWindow() override {
    open_ = false;
    {
      std::lock_guard<std::mutex> lock(timerMutex_);
      for (auto& [id, slot] : timers_) {
        SDL_RemoveTimer(slot->timer);
        slot->timer = 0;
      }
    }
    if (background_ != nullptr) SDL_DestroyTexture(background_);
    if (font_ != nullptr) TTF_CloseFont(font_);
    if (renderer_ != nullptr) SDL_DestroyRenderer(renderer_);
    // The window only leaves the screen here and goes with the host. While
    // the loop waits, SDL wakes it by an event sent to the window over a
    // second X connection; one still on its way when the window is destroyed
    // fails with BadWindow, which Xlib's default handler turns into exit(1).
    if (window_ != nullptr) {
      SDL_HideWindow(window_);
      hiddenWindow_ = window_;
    }
    background_ = nullptr;
    font_ = nullptr;
    renderer_ = nullptr;
    window_ = nullptr;
  }

  void post(uint32_t message, WParam wParam, LParam lParam) override {
    if (!open_) return;
    SDL_Event event{};
    event.type = messageEvent_;
    event.user.code = static_cast<Sint32>(message);
    event.user.data1 = reinterpret_cast<void*>(static_cast<uintptr_t>(wParam));
    event.user.data2 = reinterpret_cast<void*>(static_cast<intptr_t>(lParam));
    SDL_PushEvent(&event);
  }

  bool getMessage(uint32_t& message, WParam& wParam, LParam& lParam) override {
    SDL_Event event;
    while (open_ && SDL_WaitEvent(&event)) {
      wParam = 0;
      lParam = 0;
      if (event.type == messageEvent_) {
        message = static_cast<uint32_t>(event.user.code);
        wParam = static_cast<WParam>(reinterpret_cast<uintptr_t>(event.user.data1));
        lParam = static_cast<LParam>(reinterpret_cast<intptr_t>(event.user.data2));
        if (message == WND_PAINT) paintPending_ = false;
        return true;
      }
      switch (event.type) {
        case SDL_QUIT:
          message = WND_CLOSE;
          return true;
        case SDL_WINDOWEVENT:
          if (event.window.event == SDL_WINDOWEVENT_CLOSE) {
            message = WND_CLOSE;
            return true;
          }
          if (event.window.event == SDL_WINDOWEVENT_EXPOSED) {
            message = WND_PAINT;
            return true;
          }
          break;
        case SDL_KEYDOWN:
          if (event.key.keysym.sym == SDLK_F4 && (event.key.keysym.mod & KMOD_ALT) != 0) {
            message = WND_CLOSE;
            return true;
          }
          break;
        case SDL_MOUSEBUTTONDOWN:
          if (event.button.button == SDL_BUTTON_LEFT) {
            message = WND_LBUTTONDOWN;
            lParam = pointParam(event.button.x, event.button.y);
            return true;
          }
          break;
        case SDL_MOUSEMOTION:
          message = WND_SETCURSOR;
          lParam = pointParam(event.motion.x, event.motion.y);
          return true;
        default:
          break;
      }
    }
    return false;
  }

  void setTimer(uint32_t id, uint32_t milliseconds) override {
    std::lock_guard<std::mutex> lock(timerMutex_);
    if (!open_) return;
    std::unique_ptr<TimerSlot>& slot = timers_[id];
    if (!slot) slot = std::make_unique<TimerSlot>(TimerSlot{this, id, 0});
    if (slot->timer != 0) SDL_RemoveTimer(slot->timer);
    slot->timer = SDL_AddTimer(milliseconds, &SdlHost::onTimer, slot.get());
  }

  void killTimer(uint32_t id) override {
    std::lock_guard<std::mutex> lock(timerMutex_);
    if (auto found = timers_.find(id); found != timers_.end() && found->second->timer != 0) {
      SDL_RemoveTimer(found->second->timer);
      found->second->timer = 0;
    }
  }

  bool loadBitmap(const _Util::NativeString& path, int& width, int& height) override {
    if (background_ != nullptr) SDL_DestroyTexture(background_);
    background_ = nullptr;
    SDL_Surface* surface = SDL_LoadBMP(path.c_str());
    if (surface == nullptr) return false;
    width = surface->w;
    height = surface->h;
    if (renderer_ != nullptr) background_ = SDL_CreateTextureFromSurface(renderer_, surface);
    SDL_FreeSurface(surface);
    return background_ != nullptr && width >= 1 && height >= 1;
  }

  Rect workArea() override {
    SDL_Rect area{};
    if (SDL_GetDisplayUsableBounds(0, &area) != 0 && SDL_GetDisplayBounds(0, &area) != 0) return {0, 0, 0, 0};
    return {area.x, area.y, area.x + area.w, area.y + area.h};
  }

  void place(int x, int y, int width, int height) override {
    if (window_ == nullptr) return;
    SDL_SetWindowSize(window_, width, height);
    SDL_SetWindowPosition(window_, x, y);
    SDL_ShowWindow(window_);
    SDL_RaiseWindow(window_);
    invalidate();
  }

  void bringToForeground() override {
    if (window_ != nullptr) SDL_RaiseWindow(window_);
  }

  void invalidate() override {
    // One pending paint is enough however often the picture changes.
    if (!paintPending_.exchange(true)) post(WND_PAINT, 0, 0);
  }

  void setCursor(Cursor kind) override {
    SDL_Cursor*& cursor = cursors_[kind];
    if (cursor == nullptr)
      cursor = SDL_CreateSystemCursor(kind == Cursor::HAND ? SDL_SYSTEM_CURSOR_HAND : SDL_SYSTEM_CURSOR_ARROW);
    if (cursor != nullptr) SDL_SetCursor(cursor);
  }

  int verticalDpi() override {
    float vertical = 0;
    if (SDL_GetDisplayDPI(0, nullptr, nullptr, &vertical) != 0 || vertical < 1) return 96;
    return static_cast<int>(vertical + 0.5f);
  }

  void paint(const Frame& frame) override {
    if (renderer_ == nullptr) return;
    fill({0, 0, frame.width, frame.height}, kWindowColor);
    if (frame.hasBackground && background_ != nullptr) {
      const SDL_Rect target{0, 0, frame.width, frame.height};
      SDL_RenderCopy(renderer_, background_, nullptr, &target);
    }
    drawCross(frame.cancelRect);
    if (frame.barRect.width() > 0 && frame.barRect.height() > 0) {
      fill(frame.barRect, kBarBackground);
      Rect done = frame.barRect;
      done.right = done.left + frame.barRect.width() * frame.barPosition / 1000;
      fill(done, kBarColor);
    }
    if (!frame.statusText.empty()) drawText(frame.statusText, frame.textRect);
    SDL_RenderPresent(renderer_);
  }

  bool showMessageBox(const std::string& caption, const std::string& text) override {
    if (window_ == nullptr) return false;
    SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, caption.c_str(), text.c_str(), window_);
    return true;
  }

  // Retry answers to Return, Cancel to Escape, as on Windows.
  std::optional<bool> askRetry(const std::string& caption, const std::string& text) override {
    if (window_ == nullptr) return std::nullopt;
    const SDL_MessageBoxButtonData buttons[] = {
        {SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT, 0, "Cancel"},
        {SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT, 1, "Retry"},
    };
    const SDL_MessageBoxData box{SDL_MESSAGEBOX_WARNING, window_, caption.c_str(), text.c_str(),
                                 static_cast<int>(std::size(buttons)), buttons, nullptr};
    int chosen = 0;
    return SDL_ShowMessageBox(&box, &chosen) == 0 && chosen == 1;
  }

 private:
  static SDL_HitTestResult SDLCALL hitTest(SDL_Window*, const SDL_Point* point, void* data) {
    auto* self = static_cast<SdlHost*>(data);
    const LResult hit = self->owner_.windowProc(WND_NCHITTEST, 0, pointParam(point->x, point->y));
    return hit == HIT_CAPTION ? SDL_HITTEST_DRAGGABLE : SDL_HITTEST_NORMAL;
  }

  // A timer's callback data; kept until the host goes away because SDL may
  // still be running a callback when the timer is removed.
  struct TimerSlot {
    SdlHost* host;
    uint32_t id;
    SDL_TimerID timer;
  };

  // Runs on SDL's timer thread: only posts.
  static Uint32 SDLCALL onTimer(Uint32 interval, void* data) {
    const auto* slot = static_cast<const TimerSlot*>(data);
    slot->host->post(WND_TIMER, slot->id, 0);
    return interval;
  }

  void fill(const Rect& rect, Color color) {
    SDL_SetRenderDrawColor(renderer_, color.r, color.g, color.b, 255);
    const SDL_Rect area{rect.left, rect.top, rect.width(), rect.height()};
    SDL_RenderFillRect(renderer_, &area);
  }

  void drawCross(const Rect& rect) {
    SDL_SetRenderDrawColor(renderer_, 255, 255, 255, 255);
    for (int offset = 0; offset < 2; ++offset) {
      SDL_RenderDrawLine(renderer_, rect.left + offset, rect.top, rect.right + offset, rect.bottom);
      SDL_RenderDrawLine(renderer_, rect.right + offset, rect.top, rect.left + offset, rect.bottom);
    }
  }

  void drawText(const std::string& text, const Rect& rect) {
    if (font_ == nullptr) return;
    SDL_Surface* surface =
        TTF_RenderUTF8_Blended(font_, text.c_str(), SDL_Color{kTextColor.r, kTextColor.g, kTextColor.b, 255});
    if (surface == nullptr) return;
    if (SDL_Texture* texture = SDL_CreateTextureFromSurface(renderer_, surface)) {
      const SDL_Rect target{(rect.left + rect.right - surface->w) / 2, (rect.top + rect.bottom - surface->h) / 2,
                            surface->w, surface->h};
      SDL_RenderCopy(renderer_, texture, nullptr, &target);
      SDL_DestroyTexture(texture);
    }
    SDL_FreeSurface(surface);
  }

  CLauncherWnd& owner_;
  Uint32 messageEvent_ = 0;
  std::atomic<bool> open_{false};
  std::atomic<bool> paintPending_{false};
  SDL_Window* window_ = nullptr;
  SDL_Window* hiddenWindow_ = nullptr;
  SDL_Renderer* renderer_ = nullptr;
  SDL_Texture* background_ = nullptr;
  TTF_Font* font_ = nullptr;
  std::map<Cursor, SDL_Cursor*> cursors_;
  std::mutex timerMutex_;
  std::map<uint32_t, std::unique_ptr<TimerSlot>> timers_;
};

}  // namespace

bool WindowHost::displayAvailable() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const auto value = _Util::getEnv(name);
    if (value && !value->empty()) return true;
  }
  return false;
}

std::unique_ptr<WindowHost> WindowHost::create(CLauncherWnd& owner) {
  // SIGINT and SIGTERM keep their default meaning; SDL would otherwise turn
  // them into a close request that a modal box could leave unanswered.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  if (displayAvailable() && SDL_Init(SDL_INIT_VIDEO | SDL_INIT_TIMER) == 0) return std::make_unique<SdlHost>(owner);
  return createHeadless(owner);
}

}  // namespace Launcher
