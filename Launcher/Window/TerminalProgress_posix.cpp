#include <unistd.h>

#include "Launcher/Window/TerminalProgress.h"

namespace Launcher {

bool standardErrorIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

}  // namespace Launcher
