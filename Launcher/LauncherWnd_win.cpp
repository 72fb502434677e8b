// The splash window on Windows. Until the GDI window is there, every run
// goes on off-screen: the headless host keeps the queue and the timers.
#include "Launcher/LauncherWnd.h"

namespace Launcher {

bool WindowHost::displayAvailable() { return false; }

std::unique_ptr<WindowHost> WindowHost::create(CLauncherWnd& owner) { return createHeadless(owner); }

}  // namespace Launcher
