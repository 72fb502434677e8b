#include <stdio.h>

#include "Launcher/MainProcessWin.h"
#include "Util/Text.h"

void CMainProcess_Win::showMessage(const Launcher::NativeString& caption, const Launcher::NativeString& text) {
  ::fprintf(stderr, "%s: %s\n", _Util::toUtf8(caption).c_str(), _Util::toUtf8(text).c_str());
}
