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

#include "Launcher/Update/FileIndex.h"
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

// A file of an index that a folder does not hold as indexed, and where
// writing it begins: a file standing where one of its folders belongs, or a
// missing folder, moves that up to the deepest folder that exists.
struct DamagedFile {
  const FileIndex::Entry* entry;
  NativeString path;
  const char* reason;    // "missing", "size" or "checksum"
  NativeString staging;  // the deepest existing folder on the way to `path`
  NativeString next;     // the entry below `staging` on that way; `path` itself when its folder exists
};

// A folder checked against the index of one version. Not copied: the
// damaged files point into the index.
struct FolderCheck {
  FolderCheck() = default;
  FolderCheck(const FolderCheck&) = delete;
  FolderCheck& operator=(const FolderCheck&) = delete;

  FileIndex index;
  std::string indexUrl;     // as the manifest names it
  std::string packagePath;  // the URL path of the index's package
  std::vector<DamagedFile> damaged;
};

// Fetches the index that `manifest` names for `version` (checked against the
// manifest's size and digest) into `check`. INVALID_ITEM, INVALID_FORMAT and
// the download's results as repairFolder.
RESULT_CODE loadIndex(UPDATE component, const CUpdateINFO& manifest, const std::string& version, FolderCheck& check,
                      RepairCounts& counts);

// Places the paths of the loaded index in `folder` and checks every file,
// filling `check.damaged`: INVALID_FORMAT for a path that leaves the folder,
// USERCANCELED. Nothing is changed.
RESULT_CODE checkFiles(const NativeString& folder, FolderCheck& check, RepairCounts& counts);

// The first half of repairFolder: loadIndex, then checkFiles. Results as
// repairFolder before anything is written; nothing is changed.
RESULT_CODE checkFolder(UPDATE component, const CUpdateINFO& manifest, const std::string& version,
                        const NativeString& folder, FolderCheck& check, RepairCounts& counts);

// What must hold before the files of `damaged` are written and the entries
// of `removed` go: NEED_RERUN when a folder to write needs an elevated
// process, a blocked result (BlockedFile.h) when something to change is in
// use. `repairable` gets the files that may be written; one behind a link
// that leads out of the folder is left damaged in `counts`, with `first`
// set to INVALID_PARAM_DEST when it was SUCCESS.
RESULT_CODE prepareWrites(UPDATE component, const NativeString& folder, const std::vector<DamagedFile>& damaged,
                          const std::vector<NativeString>& removed, std::vector<DamagedFile>& repairable,
                          RESULT_CODE& first, RepairCounts& counts);

// Puts the checked file `temp` in place of `file` as a repair does: what
// stands in the way is moved aside under a free ".aside" name, and back
// when the file cannot be placed.
RESULT_CODE placeFile(const NativeString& temp, const NativeString& folder, DamagedFile& file);

// The step the "repair" argument adds after the updates: every client
// component whose installed version has an index is repaired; one without
// is skipped with a log line. Each result is logged with its counts and
// sent as a "launcher.repair" event. A component that could not be repaired
// whole does not keep the next from its repair; the first failure is the
// result. An elevation, a cancel or a blocked file stop at once.
RESULT_CODE repairComponents();

}  // namespace Launcher
