#include <windows.h>

#include "Launcher/Base/Config.h"

namespace Launcher {

namespace {

using IsWow64Process2Function = BOOL(WINAPI*)(HANDLE, USHORT*, USHORT*);

}  // namespace

bool isOperatingSystem64Bit() {
  // IsWow64Process2 (Windows 10 1511 and later) names the machine itself, so
  // it also answers for a 32-bit process on 64-bit ARM.
  const HMODULE kernel = ::GetModuleHandleW(L"kernel32");
  const auto isWow64Process2 = kernel == nullptr ? nullptr
                                                 : reinterpret_cast<IsWow64Process2Function>(reinterpret_cast<void*>(
                                                       ::GetProcAddress(kernel, "IsWow64Process2")));
  USHORT process = 0, machine = 0;
  if (isWow64Process2 != nullptr && isWow64Process2(::GetCurrentProcess(), &process, &machine))
    return machine == IMAGE_FILE_MACHINE_AMD64 || machine == IMAGE_FILE_MACHINE_ARM64 ||
           machine == IMAGE_FILE_MACHINE_IA64;
  // A 64-bit process needs a 64-bit system; a 32-bit one runs under WOW64
  // there.
  if (sizeof(void*) == 8) return true;
  BOOL wow64 = FALSE;
  return ::IsWow64Process(::GetCurrentProcess(), &wow64) && wow64;
}

}  // namespace Launcher
