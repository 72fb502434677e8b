#include <SDL.h>
#include <stdio.h>

#include "Launcher/Driver/MainProcessWin.h"
#include "Util/Text.h"

// Standard error always carries the text, so a launcher started from a
// script or without a desktop still says why it stopped; with a display the
// user also gets a modal box, owned by the splash window while there is one.
void CMainProcess_Win::showMessage(const Launcher::NativeString& caption, const Launcher::NativeString& text) {
  const std::string captionText = _Util::toUtf8(caption);
  const std::string bodyText = _Util::toUtf8(text);
  ::fprintf(stderr, "%s: %s\n", captionText.c_str(), bodyText.c_str());
  if (hasWindow() && host() != nullptr && host()->showMessageBox(captionText, bodyText)) return;
  if (Launcher::WindowHost::displayAvailable())
    SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, captionText.c_str(), bodyText.c_str(), nullptr);
}
