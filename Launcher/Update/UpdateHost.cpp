#include "Launcher/Update/UpdateHost.h"

#include <atomic>

namespace Launcher {

namespace {

std::atomic<CUpdateHost*> g_currentUpdateHost{nullptr};

}  // namespace

CUpdateHost* currentUpdateHost() { return g_currentUpdateHost.load(); }

CUpdateHost::~CUpdateHost() { resignCurrentHost(); }

void CUpdateHost::makeCurrentHost() {
  g_currentUpdateHost.store(this);
  CTransferHost::makeCurrentHost();
}

void CUpdateHost::resignCurrentHost() {
  CUpdateHost* self = this;
  g_currentUpdateHost.compare_exchange_strong(self, nullptr);
  CTransferHost::resignCurrentHost();
}

bool CUpdateHost::needElevation(UPDATE) { return false; }

bool CUpdateHost::needElevationToWrite(const _Util::NativeString&) { return false; }

std::optional<std::string> CUpdateHost::validateInstalled(UPDATE, const CVersionInfo&, const CUpdateINFO&) {
  return std::nullopt;
}

void CUpdateHost::markUpdated(UPDATE) {}

void CUpdateHost::postBackgroundChanged() {}

}  // namespace Launcher
