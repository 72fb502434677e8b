#include "Launcher/Base/TransferHost.h"

#include <atomic>

namespace Launcher {

namespace {

std::atomic<CTransferHost*> g_currentHost{nullptr};
FileErrorCallback g_fileErrorCallback;

}  // namespace

CTransferHost* currentHost() { return g_currentHost.load(); }

bool cancelRequested() {
  const CTransferHost* host = currentHost();
  return host != nullptr && host->isCancelRequested();
}

void setFileErrorCallback(FileErrorCallback callback) { g_fileErrorCallback = std::move(callback); }

void raiseFileError(const char* where, int32_t code, const char* description) {
  if (g_fileErrorCallback) g_fileErrorCallback(where, code, description);
}

CTransferHost::~CTransferHost() { resignCurrentHost(); }

void CTransferHost::makeCurrentHost() { g_currentHost.store(this); }

void CTransferHost::resignCurrentHost() {
  CTransferHost* self = this;
  g_currentHost.compare_exchange_strong(self, nullptr);
}

void CTransferHost::reportFileError(const char*, int32_t, const char*) {}

void CTransferHost::setAppEnv(const _Util::NativeString&, const _Util::NativeString&) {}

void CTransferHost::reportTransferWaiting(bool) {}

}  // namespace Launcher
