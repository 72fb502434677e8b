/*
 * Turns raw processor and Windows version data into readable names and builds the HTTP user agent.
 * The CPUID source is passed in as a function, so the decoding works on whatever registers it
 * returns.
 */
#include "Launcher/Diagnostics/DeviceInfo.h"

#include <algorithm>
#include <cstring>

#include "Launcher/Brand/BuildInfo.h"

namespace Launcher {

namespace {

// Copies the register in memory order; on a little-endian machine 0x64636261 appends "abcd".
void appendRegister(std::string& text, uint32_t value) {
  char bytes[4];
  std::memcpy(bytes, &value, sizeof(bytes));
  text.append(bytes, sizeof(bytes));
}

// Without a zero byte, find gives npos and the whole string is kept.
std::string untilZero(const std::string& bytes) { return bytes.substr(0, bytes.find('\0')); }

const char* productName(const WindowsVersion& version) {
  const bool workstation = version.productType == 1;
  // Packs major and minor into one switch key: 6.1 becomes 0x0601 and 10.0 becomes 0x0A00.
  const uint16_t key = static_cast<uint16_t>((version.major & 0xFF) << 8 | (version.minor & 0xFF));
  switch (key) {
    case 0x0500: return "2000";
    case 0x0501: return "XP";
    case 0x0502:
      if (workstation) return "XP Professional x64 Edition";
      if (version.suiteMask & 0x8000) return "Home Server";
      return version.serverR2 ? "Server 2003 R2" : "Server 2003";
    case 0x0600: return workstation ? "Vista" : "Server 2008";
    case 0x0601: return workstation ? "7" : "Server 2008 R2";
    case 0x0602: return workstation ? "8" : "Server 2012";
    case 0x0603: return workstation ? "8.1" : "Server 2012 R2";
    case 0x0A00:
      // Windows 11 and Server 2019 share 10.0; only the build tells.
      if (version.build >= 22000) return workstation ? "11" : "Server 2019";
      return workstation ? "10" : "Server 2016";
    default: return "Unknown";
  }
}

}  // namespace

CpuInfo readCpuInfo(const CpuidFunction& cpuid) {
  CpuInfo info;
  const CpuidRegisters leaf0 = cpuid(0);
  std::string vendor;
  // The vendor text is spread over the registers in the order EBX, EDX, ECX; another order would
  // scramble its 12 characters.
  for (uint32_t value : {leaf0.ebx, leaf0.edx, leaf0.ecx}) appendRegister(vendor, value);
  info.vendor = untilZero(vendor);

  // Leaf 0x80000000 reports the highest extended leaf. The brand text occupies leaves 0x80000002
  // to 0x80000004, so the cap stops the loop after them.
  const uint32_t highest = std::min<uint32_t>(cpuid(0x80000000).eax, 0x80000004);
  std::string brand;
  // Each leaf adds 16 bytes, 48 for all three. A processor that reports no leaf above 0x80000001
  // gets an empty brand.
  if (highest > 0x80000001) {
    for (uint32_t leaf = 0x80000002; leaf <= highest; ++leaf) {
      const CpuidRegisters r = cpuid(leaf);
      for (uint32_t value : {r.eax, r.ebx, r.ecx, r.edx}) appendRegister(brand, value);
    }
  }
  info.brand = untilZero(brand);
  return info;
}

// A version that matches no case gives "Windows Unknown", never an empty name.
std::string windowsProductName(const WindowsVersion& version) { return std::string("Windows ") + productName(version); }

std::string buildUserAgent() {
  std::string text = "Mozilla/5.0 (" + osFullName() + "; " + osVersionText() + "; x86) VKS.Launcher/" + kBuildVersion;
  // The system's name comes from a file on POSIX; control characters would
  // break the header line.
  std::replace_if(
      text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }, ' ');
  return text;
}

}  // namespace Launcher
