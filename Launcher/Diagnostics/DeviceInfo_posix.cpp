/*
 * Answers the machine queries on POSIX from os-release, uname, sysinfo and the CPUID instruction.
 * The system name, version text and processor facts are worked out at the first call and kept in
 * function-local statics. The memory size is asked of the kernel at each call.
 */
#include <sys/sysinfo.h>
#include <sys/utsname.h>
#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#endif

#include "Launcher/Diagnostics/DeviceInfo.h"
#include "Launcher/Diagnostics/SysInventory.h"

namespace Launcher {

namespace {

CpuidRegisters cpuidLeaf(uint32_t leaf) {
  CpuidRegisters r;
#if defined(__i386__) || defined(__x86_64__)
  __cpuid(leaf, r.eax, r.ebx, r.ecx, r.edx);
#else
  (void)leaf;
#endif
  return r;
}

}  // namespace

std::string osFullName() {
  static const std::string name = [] {
    const std::optional<OsRelease> release = readOsRelease({"/etc/os-release", "/usr/lib/os-release"});
    return osReleaseName(release.value_or(OsRelease()));
  }();
  return name;
}

std::string osVersionText() {
  static const std::string text = [] {
    utsname name{};
    return kernelVersionText(::uname(&name) == 0 ? name.release : "");
  }();
  return text;
}

uint64_t totalPhysicalMemory() {
  struct sysinfo info {};
  if (::sysinfo(&info) != 0) return 0;
  // totalram counts units of mem_unit bytes; widening before the product avoids 32-bit overflow.
  return static_cast<uint64_t>(info.totalram) * info.mem_unit;
}

const CpuInfo& cpuInfo() {
  static const CpuInfo info = readCpuInfo(cpuidLeaf);
  return info;
}

}  // namespace Launcher
