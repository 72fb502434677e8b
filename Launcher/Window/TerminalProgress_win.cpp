#include <windows.h>

#include "Launcher/Window/TerminalProgress.h"

namespace Launcher {

bool standardErrorIsTerminal() {
  DWORD mode = 0;
  return ::GetConsoleMode(::GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

}  // namespace Launcher
