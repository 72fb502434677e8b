/*
 * Collects the Windows version, the memory size and the processor facts through system calls. The
 * system name and the version text both draw on one version record fetched at first use, so they
 * cannot disagree. Choosing the product name is left to windowsProductName, and parsing the CPUID
 * registers to readCpuInfo.
 */
#include <windows.h>
#include <intrin.h>

#include "Launcher/Diagnostics/DeviceInfo.h"
#include "Util/Format.h"

namespace Launcher {

namespace {

using RtlGetVersionFunction = LONG(WINAPI*)(OSVERSIONINFOEXW*);

// Filled once; all zero when neither RtlGetVersion nor GetVersionExW answers.
const OSVERSIONINFOEXW& versionRecord() {
  static const OSVERSIONINFOEXW record = [] {
    OSVERSIONINFOEXW info{};
    // The size must be set before the query; that of the EX form also asks for the suite mask and
    // product type.
    info.dwOSVersionInfoSize = sizeof(info);
    // RtlGetVersion is not subject to the compatibility shims that make
    // GetVersionExW report an older version.
    if (HMODULE ntdll = ::GetModuleHandleW(L"ntdll")) {
      auto rtlGetVersion = reinterpret_cast<RtlGetVersionFunction>(
          reinterpret_cast<void*>(::GetProcAddress(ntdll, "RtlGetVersion")));
      if (rtlGetVersion != nullptr) {
        rtlGetVersion(&info);
      } else {
        ::GetVersionExW(reinterpret_cast<OSVERSIONINFOW*>(&info));
      }
    }
    return info;
  }();
  return record;
}

CpuidRegisters cpuidLeaf(uint32_t leaf) {
  // The intrinsic fills the array in the order EAX, EBX, ECX, EDX, which is also the member order
  // of CpuidRegisters.
  int registers[4] = {};
  ::__cpuid(registers, static_cast<int>(leaf));
  return CpuidRegisters{static_cast<uint32_t>(registers[0]), static_cast<uint32_t>(registers[1]),
                        static_cast<uint32_t>(registers[2]), static_cast<uint32_t>(registers[3])};
}

}  // namespace

std::string osFullName() {
  const OSVERSIONINFOEXW& info = versionRecord();
  WindowsVersion version;
  version.major = info.dwMajorVersion;
  version.minor = info.dwMinorVersion;
  version.build = info.dwBuildNumber;
  version.suiteMask = info.wSuiteMask;
  version.productType = info.wProductType;
  // Asked separately because the version record does not tell Windows Server 2003 R2 from Server
  // 2003.
  version.serverR2 = ::GetSystemMetrics(SM_SERVERR2) != 0;
  return windowsProductName(version);
}

std::string osVersionText() {
  const OSVERSIONINFOEXW& info = versionRecord();
  return _Util::formatString("%lu.%lu.%lu", info.dwMajorVersion, info.dwMinorVersion, info.dwBuildNumber);
}

uint64_t totalPhysicalMemory() {
  MEMORYSTATUSEX status{};
  // GlobalMemoryStatusEx fails unless dwLength holds the structure's size.
  status.dwLength = sizeof(status);
  if (!::GlobalMemoryStatusEx(&status)) return 0;
  return status.ullTotalPhys;
}

const CpuInfo& cpuInfo() {
  static const CpuInfo info = readCpuInfo(cpuidLeaf);
  return info;
}

}  // namespace Launcher
