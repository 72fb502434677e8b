#include <windows.h>
#include <stdio.h>

#include "Launcher/Driver/MainProcessWin.h"
#include "Util/Text.h"

// Standard error carries the text too, for a launcher started from a script
// (under Wine it is the terminal's); the player gets a modal box, owned by
// the splash window while there is one.
void CMainProcess_Win::showMessage(const Launcher::NativeString& caption, const Launcher::NativeString& text) {
  const std::string captionText = _Util::toUtf8(caption);
  const std::string bodyText = _Util::toUtf8(text);
  ::fprintf(stderr, "%s: %s\n", captionText.c_str(), bodyText.c_str());
  ::fflush(stderr);
  if (hasWindow() && host() != nullptr && host()->showMessageBox(captionText, bodyText)) return;
  if (Launcher::WindowHost::displayAvailable()) ::MessageBoxW(nullptr, text.c_str(), caption.c_str(), MB_OK);
}
