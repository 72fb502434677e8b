/*
 * Answers through isatty, which returns 1 for a terminal.
 */
#include <unistd.h>

#include "Launcher/TerminalProgress.h"

namespace Launcher {

bool standardErrorIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

}  // namespace Launcher
