// Verifying an installed component against the file index of its version
// and fetching only what is missing or damaged: each listed file is checked
// (size first, then SHA-256); a file that fails is fetched alone from the
// version's full package on the CDN with a range request, checked against
// the index and put in place atomically. Files the index does not list are
// left alone. What stands where a repaired file or its folder belongs (a
// folder, a file) is moved aside under a free ".aside" name, never deleted,
// and only once the file has been fetched and checked. A file that cannot be
// repaired does not stop the others; it is named in the log at error level
// and in the counts. The launcher's own files are never repaired.
//
// Thread-safety: the update worker's, one component at a time, as
// ComponentUpdate.h.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Launcher/Update/UpdateInfo.h"
#include "Util/NativeString.h"

namespace Launcher {

using _Util::NativeString;

struct RepairCounts {
  uint64_t checked = 0;       // files of the index looked at
  uint64_t repaired = 0;      // files fetched and placed
  uint64_t bytesFetched = 0;  // the index and the entries, as received
  std::vector<std::string> unrepaired;  // index paths found damaged and left so
};

// Whether repair may change the files of `component`: every client
// component may be repaired; the launcher's own files are replaced by its
// updates only (a launcher patch that fails brings its full package).
bool isRepairable(UPDATE component);

// Checks `folder` against the index that `manifest` names for `version`
// and repairs it. INVALID_ITEM when the manifest names no index for that
// version or the component is not repairable; INVALID_FORMAT for an index
// that is refused (not the format, a path outside the folder by its name, a
// range outside the package), with nothing changed; NEED_RERUN when a file
// needs repair and a folder it must write needs an elevated process; a
// blocked result (BlockedFile.h) before anything is fetched. Otherwise every
// damaged file is tried, and the result is the first failure among them
// (INVALID_PARAM_DEST for a file behind a link that leads out of the
// folder), with those files in `counts.unrepaired`.
RESULT_CODE repairFolder(UPDATE component, const CUpdateINFO& manifest, const std::string& version,
                         const NativeString& folder, RepairCounts& counts);

// The step the "repair" argument adds after the updates: every client
// component whose installed version has an index is repaired; one without
// is skipped with a log line. Each result is logged with its counts and
// sent as a "launcher.repair" event. A component that could not be repaired
// whole does not keep the next from its repair; the first failure is the
// result. An elevation, a cancel or a blocked file stop at once.
RESULT_CODE repairComponents();

}  // namespace Launcher
