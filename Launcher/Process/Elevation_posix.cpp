#include <unistd.h>

#include "Launcher/Process/Elevation.h"

namespace Launcher {

bool isAdministrator() { return ::geteuid() == 0; }

}  // namespace Launcher
