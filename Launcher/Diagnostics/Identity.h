// The device identifier (UUID, kept across runs) and the run identifier
// (PUID, new at every start). Filled once on the main thread before other
// threads read them.
#pragma once

#include <string>

#include "Util/Singleton.h"

namespace Launcher {

class Identity : public _Util::TSingletone<Identity> {
 public:
  std::string uuid;
  std::string puid;

 private:
  friend class _Util::TSingletone<Identity>;
  Identity() = default;
};

}  // namespace Launcher
