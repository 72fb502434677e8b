#include "Launcher/Process/LauncherPlacement.h"

namespace Launcher {

// Software installed for every user lives under /opt.
NativeString queryProgramFilesFolder() { return "/opt"; }

}  // namespace Launcher
