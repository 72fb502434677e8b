// Verifying an installed component against the file index of its version
// and fetching only what is missing or damaged: each listed file is checked
// (size first, then SHA-256); a file that fails is fetched alone from the
// version's full package on the CDN with a range request, checked against
// the index and put in place atomically. Files the index does not list are
// left alone.
//
// Thread-safety: the update worker's, one component at a time, as
// ComponentUpdate.h.
#pragma once

#include <cstdint>
#include <string>

#include "Launcher/Update/UpdateInfo.h"
#include "Util/NativeString.h"

namespace Launcher {

using _Util::NativeString;

struct RepairCounts {
  uint64_t checked = 0;       // files of the index looked at
  uint64_t repaired = 0;      // files fetched and placed
  uint64_t bytesFetched = 0;  // the index and the entries, as received
};

// Checks `folder` against the index that `manifest` names for `version`
// and repairs it. INVALID_ITEM when the manifest names no index for that
// version; INVALID_FORMAT for an index that is refused (not the format, a
// path outside the folder, a range outside the package), with nothing
// changed; NEED_RERUN when a file needs repair and the folder needs an
// elevated process; otherwise the first failure of a download or placement.
RESULT_CODE repairFolder(UPDATE component, const CUpdateINFO& manifest, const std::string& version,
                         const NativeString& folder, RepairCounts& counts);

// The step the "repair" argument adds after the updates: every client
// component whose installed version has an index is repaired; one without
// is skipped with a log line. Each result is logged with its counts and
// sent as a "launcher.repair" event. Stops at the first failure.
RESULT_CODE repairComponents();

}  // namespace Launcher
