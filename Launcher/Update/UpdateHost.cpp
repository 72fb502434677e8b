#include "Launcher/Update/UpdateHost.h"

namespace Launcher {

CUpdateHost* currentUpdateHost() { return dynamic_cast<CUpdateHost*>(currentHost()); }

bool CUpdateHost::needElevation(UPDATE) { return false; }

bool CUpdateHost::needElevationToWrite(const _Util::NativeString&) { return false; }

std::optional<std::string> CUpdateHost::validateInstalled(UPDATE, const CVersionInfo&, const CUpdateINFO&) {
  return std::nullopt;
}

void CUpdateHost::markUpdated(UPDATE) {}

void CUpdateHost::postBackgroundChanged() {}

}  // namespace Launcher
