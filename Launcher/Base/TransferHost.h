// CTransferHost: what the transfers (HTTP, downloads, patching, extraction)
// need from whoever runs them, and nothing of the window: the cancellation
// pool of the live transfers, the sink of progress, waiting and file errors,
// and the loader's environment, which the server list adds to. The launcher
// driver implements it (through CUpdateHost, which adds what the update layer
// asks); tests and benchmarks implement it in a few lines.
//
// Threading: every operation may be called from any thread; implementations
// make their overrides safe for that. The process-wide current host is
// published atomically and cleared when that host is destroyed.
#pragma once

#include <cstdint>
#include <functional>

#include "Util/CancelObj.h"
#include "Util/NativeString.h"

namespace Launcher {

class CTransferHost : public _Util::CCancelObj::Pool {
 public:
  CTransferHost() = default;
  CTransferHost(const CTransferHost&) = delete;
  CTransferHost& operator=(const CTransferHost&) = delete;

  // The only progress entry for downloads, patching and extraction.
  virtual void reportProgress(float fraction) = 0;
  // One-way: once true, every loop that asks stops at its next check.
  virtual bool isCancelRequested() const = 0;
  // A failed file-system operation; `where` names it ("remove", "rename").
  virtual void reportFileError(const char* where, int32_t code, const char* description);
  // Sets (or, with an empty value, removes) a variable for the application
  // loader's environment.
  virtual void setAppEnv(const _Util::NativeString& name, const _Util::NativeString& value);
  // A transfer has received nothing for a while (true), or bytes flow again
  // or it ended (false). Every true is followed by one false; transfers on
  // several threads may wait at once.
  virtual void reportTransferWaiting(bool waiting);

 protected:
  ~CTransferHost();
  // Makes this object the process-wide current host.
  void makeCurrentHost();
  // Stops being the current host; a subclass calls it before it tears down
  // what its overrides use. Safe to call more than once.
  void resignCurrentHost();
};

// The process-wide current host, or null: code that runs without one (the
// publisher's tools, a test of one helper) reports nowhere and never cancels.
CTransferHost* currentHost();

// Whether the current host asked every loop to stop; false without a host.
bool cancelRequested();

// Called by file-system helpers when an operation fails with an exception.
using FileErrorCallback = std::function<void(const char* where, int32_t code, const char* description)>;
void setFileErrorCallback(FileErrorCallback callback);
void raiseFileError(const char* where, int32_t code, const char* description);

}  // namespace Launcher
