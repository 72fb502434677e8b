/*
 * Keeps the process-wide host pointer and the file error callback, and supplies default behaviour
 * for the optional host operations. Helpers reach the host through currentHost and have to cope
 * with null.
 */
#include "Launcher/Base/UpdateHost.h"

#include <atomic>

namespace Launcher {

namespace {

std::atomic<CUpdateHost*> g_currentHost{nullptr};
FileErrorCallback g_fileErrorCallback;

}  // namespace

CUpdateHost* currentHost() { return g_currentHost.load(); }

bool cancelRequested() {
  // The pointer is loaded once, so the null check and the call use the same host.
  const CUpdateHost* host = currentHost();
  return host != nullptr && host->isCancelRequested();
}

void setFileErrorCallback(FileErrorCallback callback) { g_fileErrorCallback = std::move(callback); }

void raiseFileError(const char* where, int32_t code, const char* description) {
  // Calling an empty std::function would throw, so errors raised without a callback are dropped.
  if (g_fileErrorCallback) g_fileErrorCallback(where, code, description);
}

CUpdateHost::~CUpdateHost() { resignCurrentHost(); }

void CUpdateHost::makeCurrentHost() { g_currentHost.store(this); }

void CUpdateHost::resignCurrentHost() {
  CUpdateHost* self = this;
  // Clears the pointer only while it still names this object, so a host that was replaced cannot
  // unseat its successor. A failed exchange overwrites its first argument, hence the local copy of
  // this.
  g_currentHost.compare_exchange_strong(self, nullptr);
}

void CUpdateHost::reportFileError(const char*, int32_t, const char*) {}

bool CUpdateHost::needElevation(UPDATE) { return false; }

bool CUpdateHost::needElevationToWrite(const _Util::NativeString&) { return false; }

std::optional<std::string> CUpdateHost::validateInstalled(UPDATE, const CVersionInfo&, const CUpdateINFO&) {
  return std::nullopt;
}

void CUpdateHost::markUpdated(UPDATE) {}

void CUpdateHost::setAppEnv(const _Util::NativeString&, const _Util::NativeString&) {}

void CUpdateHost::postBackgroundChanged() {}

void CUpdateHost::reportTransferWaiting(bool) {}

}  // namespace Launcher
