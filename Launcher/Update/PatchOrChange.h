// Choosing between the patch from the installed version and the update by
// what changed (UpdateByChange.h) when the manifest offers both: the patch
// goes unless it is larger than what the requests for the changed entries
// would fetch. Finding that out costs the new version's index and a read of
// every installed file, so it is asked only where it may pay:
//   - the patch goes at once, with nothing fetched or read, when it is at
//     most 1/kWeighedPatchDivisor of the full package (what the other route
//     could save is bounded by the patch, while the read of the installed
//     files costs a good share of a full reinstall's time, bench/changed.sh),
//     or when the indexes to fetch come to more than 1/kWeighedPatchDivisor
//     of the patch;
//   - a larger one is set first against what changed between the indexes of
//     the installed and the new version (when the manifest names both): no
//     file is read, and the patch goes unless that saves at least
//     1/kWeighedPatchDivisor of it;
//   - otherwise the installed files are checked against the new index, as
//     the update by what changed checks them, and the smaller route goes;
//     the check is the one that route then uses.
// Each decision is logged with the sizes it was taken on.
//
// Thread-safety: the update worker's, one component at a time, as
// ComponentUpdate.h.
#pragma once

#include <cstdint>
#include <string>

#include "Launcher/Update/UpdateByChange.h"
#include "Launcher/Update/UpdateInfo.h"

namespace Launcher {

inline constexpr uint64_t kWeighedPatchDivisor = 8;

// Whether `patch` from `installed` is large enough against the full package
// and the indexes to be weighed, and the component and the manifest allow
// the other route.
bool patchMayLose(UPDATE component, const CUpdateINFO& manifest, const std::string& installed,
                  const CUpdateINFO::Item& patch);

// Weighs `patch` from `installed` against the update by what changed of
// `folder`. `byChange` tells the winner; when it is the update by what
// changed, `plan` holds the checked folder for applyChanges. A step that
// fails in a way the patch could mend leaves the patch the winner (logged);
// one it would meet as well is the result: USERCANCELED, NEED_RERUN,
// PROXY_AUTH_REQUIRED (fullPackageMayFix).
RESULT_CODE weighPatch(UPDATE component, const CUpdateINFO& manifest, const std::string& installed,
                       const CUpdateINFO::Item& patch, const NativeString& folder, ChangePlan& plan,
                       ChangeCounts& counts, bool& byChange);

}  // namespace Launcher
