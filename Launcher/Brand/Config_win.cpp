/*
 * Detects whether this process runs under WOW64 on 64-bit Windows.
 */
#include <windows.h>

#include "Launcher/Brand/Config.h"

namespace Launcher {

bool isOperatingSystem64Bit() {
  BOOL wow64 = FALSE;
  return ::IsWow64Process(::GetCurrentProcess(), &wow64) && wow64;
}

}  // namespace Launcher
