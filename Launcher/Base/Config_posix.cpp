/*
 * Compares the machine name from uname with a list of 64-bit names; a failed call or an unlisted
 * name gives false.
 */
#include <sys/utsname.h>

#include <cstring>

#include "Launcher/Base/Config.h"

namespace Launcher {

bool isOperatingSystem64Bit() {
  utsname name{};
  if (::uname(&name) != 0) return false;
  for (const char* machine : {"x86_64", "aarch64", "ppc64", "ppc64le", "s390x", "riscv64", "mips64", "loongarch64"})
    if (std::strcmp(name.machine, machine) == 0) return true;
  return false;
}

}  // namespace Launcher
