// The POSIX build's answers to the launcher's WMI queries and operating
// system facts, read from Linux's own sources:
//   Win32_BaseBoard, Win32_BIOS   /sys/class/dmi/id
//   Win32_VideoController         /sys/class/drm (one instance per cardN)
//   Win32_OperatingSystem         os-release, uname, the locale
// Property names and value types are WMI's; a property whose source file is
// missing or unreadable (several DMI files are root-only) is left out, as WMI
// leaves out null properties. A source folder or file that cannot be read at
// all fails the query with the HRESULT of that error. Built on POSIX only.
//
// Thread-safety: stateless; safe from any thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Launcher/Diagnostics/WmiQuery.h"

namespace Launcher {

struct InventorySources {
  std::string dmiFolder;
  std::string drmFolder;
  // The first one that can be read is used.
  std::vector<std::string> osReleaseFiles;
  std::string kernelRelease;
  std::string hostName;
  // A POSIX locale name such as "en_US.UTF-8"; empty when unknown.
  std::string locale;
};

// Answers "select <* or property list> from <class>" for the four classes.
// Returns 0 or the failing HRESULT (kWmiInvalidQuery, kWmiInvalidClass, a
// source's error).
int32_t querySysInventory(const InventorySources& sources, const WmiPropertyFilter& filter, std::string_view query,
                          rapidjson::Document& result);

using OsRelease = std::map<std::string, std::string>;
// Shell-style KEY=value lines, quotes and backslash escapes removed.
OsRelease parseOsRelease(std::string_view text);
// The first readable file's pairs; nothing when none can be read.
std::optional<OsRelease> readOsRelease(const std::vector<std::string>& files);
// PRETTY_NAME, else os-release's own default "Linux".
std::string osReleaseName(const OsRelease& release);

// The leading "major.minor.patch" numbers of a kernel release such as
// "6.1.0-18-amd64"; a missing number is 0.
std::string kernelVersionText(std::string_view release);

}  // namespace Launcher
