#include <unistd.h>

#include "Launcher/Relaunch.h"

namespace Launcher {

bool isAdministrator() { return ::geteuid() == 0; }

// Software installed for every user lives under /opt.
NativeString queryProgramFilesFolder() { return "/opt"; }

}  // namespace Launcher
