// Updating a component from whatever is installed to the offered version by
// fetching only what differs: the installed files are checked against the
// new version's file index as a repair checks them (the index verified the
// same way), the entries whose size or SHA-256 differ are fetched from the
// full package with range requests, neighbours joined into one request, and
// put in place as a repair puts them; what the new version no longer has
// goes, as the clean-up before a full package removes it (the game's kept
// entries stay). The full package stays the way when too much changed or
// the route fails in a way it would not (fullPackageMayFix).
//
// Thread-safety: the update worker's, one component at a time, as
// ComponentUpdate.h.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "Launcher/Transport/Zip/PackageEntry.h"
#include "Launcher/Update/FileIndex.h"
#include "Launcher/Update/Repair.h"
#include "Launcher/Update/UpdateInfo.h"
#include "Util/NativeString.h"

namespace Launcher {

using _Util::NativeString;

// Above this share of the full package, in percent, the changed entries
// are fetched as the whole package instead.
inline constexpr uint64_t kMaxChangedShare = 60;

// Two changed entries go into one request when the bytes between them that
// travel for nothing stay, over the whole request, at most this fraction
// (1/16) of the entries' own bytes, and no gap exceeds kMaxJoinedGap.
inline constexpr uint64_t kJoinedGapDivisor = 16;
inline constexpr uint64_t kMaxJoinedGap = uint64_t{1} << 20;

struct ChangeCounts {
  uint64_t checked = 0;       // files of the new index looked at
  uint64_t changed = 0;       // files fetched and placed
  uint64_t removed = 0;       // entries the new version no longer has
  uint64_t changedBytes = 0;  // the changed entries' bytes in the package
  uint64_t requests = 0;      // range requests made
  uint64_t bytesFetched = 0;  // the index and the ranges, as received
  uint64_t packageSize = 0;   // the full package's size
};

// The requests for `entries` (ordered by offset): index ranges into it,
// each [first, last) joins neighbours by the rule above.
std::vector<std::pair<size_t, size_t>> joinRanges(const std::vector<const PackageEntry*>& entries);

// The bytes the requests for `entries` (any order) fetch: their own and the
// gaps joinRanges lets travel.
uint64_t requestBytes(std::vector<const PackageEntry*> entries);

// The entries of `to` that `from` does not list under the same name
// (entryKey) with the same size and SHA-256.
std::vector<const PackageEntry*> changedBetween(const FileIndex& from, const FileIndex& to);

// The folder checked against the new version's index, and what fetching
// the changed entries costs.
struct ChangePlan {
  FolderCheck check;
  uint64_t requestBytes = 0;
};

// Fetches the index `manifest` names for `version` (loadIndex), counting
// its bytes.
RESULT_CODE loadChangeIndex(UPDATE component, const CUpdateINFO& manifest, const std::string& version,
                            FolderCheck& check, ChangeCounts& counts);

// Checks `folder` against the index loaded into `plan.check`: the changed
// files and their cost. checkFiles's results; FAIL_TO_APPLY_RTP when the
// changed entries exceed kMaxChangedShare of the package. Nothing changes.
RESULT_CODE planChanges(const NativeString& folder, ChangePlan& plan, ChangeCounts& counts);

// Brings `folder` to the version of `plan`'s index. Before anything
// changes: INVALID_FORMAT for a folder of the index that leaves the folder,
// NEED_RERUN, a blocked result (BlockedFile.h), NOT_ENOUGH_DISK_FREE_SPACE.
// Then FAIL_TO_REMOVE_DIRECTORY for an entry that stays, the fetch's results
// (EntryFetch.h), placement's, and USERCANCELED. The version record is the
// caller's.
RESULT_CODE applyChanges(UPDATE component, const NativeString& folder, ChangePlan& plan, ChangeCounts& counts);

// Brings `folder` to the manifest's version: loadChangeIndex, planChanges,
// applyChanges. INVALID_ITEM when the component is not repairable or the
// version has no index; otherwise the results above.
RESULT_CODE updateByChange(UPDATE component, const CUpdateINFO& manifest, const NativeString& folder,
                           ChangeCounts& counts);

// Whether the full package may still bring the version after `result` of
// updateByChange: not after a cancel, an elevation, a file in use, too
// little space or a proxy that wants a login, which it would meet too.
bool fullPackageMayFix(RESULT_CODE result);

}  // namespace Launcher
