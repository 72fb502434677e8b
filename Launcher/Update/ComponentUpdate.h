// Brings one component from its installed version to the one its manifest
// offers: a patch from the installed version when there is one, unless the
// files that changed, by the new version's index (UpdateByChange.h), cost
// less (PatchOrChange.h); without a patch those files; otherwise the full
// package over an emptied folder. The version record is written only after
// success.
//
// Thread-safety: runs on the update worker, one component at a time.
#pragma once

#include <functional>
#include <vector>

#include "Launcher/Update/UpdateInfo.h"

namespace Launcher {

using _Util::NativeString;

// Called with the target folder before a full package is applied; anything
// but SUCCESS stops the update before the package touches the folder.
using BeforeApply = std::function<RESULT_CODE(const NativeString& folder)>;

RESULT_CODE updateComponent(UPDATE component);

// Downloads an item into the component's part of the temporary folder and
// applies it. Before a full package touches the folder, its paths are
// checked against the system's limits and the entries it writes over must
// be free (FILE_IN_USE, FILE_ACCESS_DENIED, PATH_TOO_LONG otherwise, the
// download kept). A full package (one with a hook) gets one fresh download
// when the first try fails, unless it matched the manifest's digest.
RESULT_CODE applyItem(UPDATE component, const CUpdateINFO::Item* item, const BeforeApply& hook,
                      const NativeString& folder);

// Where an item is downloaded: a folder of the temporary folder per
// component, and a name that tells the item apart (its URL, size and
// checksum). A partial file is thus only ever continued by the download of
// the same item, never by another component's package of the same name or
// by the next release's. Empty when the manifest's file name would not stay
// inside that folder.
NativeString downloadPath(UPDATE component, const CUpdateINFO::Item& item);

// A downloaded file whose manifest names a SHA-256 digest must match it
// before anything in it is used: the packages carry code that runs. A
// mismatch is logged and sent as an event, and the file removed. A damaged
// patch counts as one that cannot be applied (FAIL_TO_APPLY_RTP), so the
// full package takes over as when the patch library finds the damage
// itself; anything else counts as a failed download (FAIL_TO_DOWNLOAD).
RESULT_CODE verifyChecksum(const CUpdateINFO::Item& item, const NativeString& local);

// Applies a downloaded file: type 0 a patch, type 1 a zip package.
RESULT_CODE _applyPatch(int32_t type, const NativeString& file, const NativeString& folder);

// The top-level entries of a component's folder that a full update keeps:
// the game's own storage.
std::vector<NativeString> keptEntries(UPDATE component);

// Empties a component folder before a full package, keeping keptEntries.
// Nothing is removed when an entry that must go cannot go now (FILE_IN_USE,
// FILE_ACCESS_DENIED, reported with reportBlockedFile) or an entry to keep
// cannot be set aside (FAIL_TO_KEEP_LAUNCHER_STORAGE); the latter also when
// one cannot go back, which then waits beside the folder for the next run
// (restoreHeldEntries). An entry that stays although the check found it free
// stops the update with its block, or FAIL_TO_REMOVE_DIRECTORY.
RESULT_CODE cleanDest(UPDATE component, const NativeString& folder);

}  // namespace Launcher
