#include <stdio.h>

#include "Launcher/MainProcessWin.h"
#include "Util/Text.h"

// The text goes to standard error when the launcher has one; the run is
// off-screen, so there is no box to show it in.
void CMainProcess_Win::showMessage(const Launcher::NativeString& caption, const Launcher::NativeString& text) {
  ::fprintf(stderr, "%s: %s\n", _Util::toUtf8(caption).c_str(), _Util::toUtf8(text).c_str());
  ::fflush(stderr);
}
