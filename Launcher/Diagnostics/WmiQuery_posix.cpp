/*
 * Gathers the host's facts afresh for each query and hands them, with the query, to
 * querySysInventory, which does the answering.
 */
#include <sys/utsname.h>

#include "Launcher/Diagnostics/SysInventory.h"
#include "Launcher/Diagnostics/WmiQuery.h"
#include "Util/Environment.h"

namespace Launcher {

namespace {

// The locale that names the user's language: LC_ALL, LC_MESSAGES, then LANG.
std::string userLocale() {
  // A variable set to empty counts as unset: with LC_ALL empty, LC_MESSAGES unset and
  // LANG=de_DE.UTF-8, the result is de_DE.UTF-8.
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"})
    if (auto value = _Util::getEnv(name); value && !value->empty()) return *value;
  return {};
}

InventorySources hostSources() {
  InventorySources sources{"/sys/class/dmi/id", "/sys/class/drm", {"/etc/os-release", "/usr/lib/os-release"}, {}, {},
                           userLocale()};
  utsname name{};
  // If uname fails, both names stay empty and the query still runs.
  if (::uname(&name) == 0) {
    sources.kernelRelease = name.release;
    sources.hostName = name.nodename;
  }
  return sources;
}

}  // namespace

int32_t executeWmiQuery(const WmiPropertyFilter& filter, const char* query, rapidjson::Document& result) {
  return querySysInventory(hostSources(), filter, query, result);
}

}  // namespace Launcher
