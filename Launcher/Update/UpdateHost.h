// CUpdateHost: what the update layer needs from whoever runs it on top of the
// transfers' host: the install policy (elevation, whether an installed
// component can be used, which components this run replaced) and the
// window's background. The launcher driver implements it; tests implement it
// in a few lines.
//
// Threading: as CTransferHost: every operation may be called from any
// thread. The current update host is the current transfers' host when that
// is one; CTransferHost::makeCurrentHost publishes both.
#pragma once

#include <optional>
#include <string>

#include "Launcher/Base/ResultCode.h"
#include "Launcher/Base/TransferHost.h"
#include "Util/NativeString.h"

namespace Launcher {

class CVersionInfo;
class CUpdateINFO;

class CUpdateHost : public CTransferHost {
 public:
  // Whether the component's folder needs an elevated process to be written.
  virtual bool needElevation(UPDATE component);
  // The same for any folder a step must write, a component's subfolder too.
  virtual bool needElevationToWrite(const _Util::NativeString& folder);
  // A reason why the installed component cannot be used, or nothing.
  virtual std::optional<std::string> validateInstalled(UPDATE component, const CVersionInfo& installed,
                                                       const CUpdateINFO& manifest);
  // Records a component that the update procedure replaced in this run.
  virtual void markUpdated(UPDATE component);
  // The splash background was downloaded anew.
  virtual void postBackgroundChanged();

 protected:
  ~CUpdateHost() = default;
};

// The process-wide current update host, or null: the update layer then asks
// nobody and decides as a host without opinions would.
CUpdateHost* currentUpdateHost();

}  // namespace Launcher
