// Facts about the machine for the DEVICE event and the HTTP user agent: the
// operating system's name and version, the processor's vendor and brand, and
// the physical memory.
//
// Thread-safety: every function may be called from any thread; the cached
// facts are filled under thread-safe first-use initialisation.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace Launcher {

// Windows: "Windows " and the product name. POSIX: os-release's PRETTY_NAME.
std::string osFullName();
// Major, minor and build number joined by dots, for example 10.0.19045; on
// POSIX the kernel's version numbers. 0.0.0 when unknown.
std::string osVersionText();
// "Mozilla/5.0 (<system name>; <system version>; x86) VKS.Launcher/<build>".
std::string buildUserAgent();
// Bytes; 0 when the query fails.
uint64_t totalPhysicalMemory();

struct CpuInfo {
  std::string vendor;
  // Leading spaces kept, as the processor reports them.
  std::string brand;
};
const CpuInfo& cpuInfo();

struct CpuidRegisters {
  uint32_t eax = 0, ebx = 0, ecx = 0, edx = 0;
};
using CpuidFunction = std::function<CpuidRegisters(uint32_t leaf)>;
// Vendor from leaf 0 (EBX, EDX, ECX); brand from the extended leaves
// 0x80000002 up to the highest one the processor has, at most 0x80000004.
// Each is text up to its first zero byte.
CpuInfo readCpuInfo(const CpuidFunction& cpuid);

// The version record of Windows that picks the product name.
struct WindowsVersion {
  uint32_t major = 0;
  uint32_t minor = 0;
  uint32_t build = 0;
  uint16_t suiteMask = 0;
  // 1 for a workstation.
  uint8_t productType = 0;
  // GetSystemMetrics(SM_SERVERR2) is non-zero.
  bool serverR2 = false;
};
// "Windows " and the product name; "Windows Unknown" for versions outside
// the table.
std::string windowsProductName(const WindowsVersion& version);

}  // namespace Launcher
