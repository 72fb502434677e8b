// Extraction of a full component package (a zip archive) into a folder: the
// free-space check, every entry streamed into a file created at a free name
// (or, where something has the name, into a temporary file that replaces it
// only when complete), folders, symbolic links, entry times and permissions,
// per-entry progress to the driver, the Cancel button, and failures reported
// to the log and to telemetry. Each file costs the system few calls: a
// Windows file system, and the scanners hooked into it, charge for every one.
//
// Thread-safety: runs on the update thread. A call owns its archive handle;
// it shares only the driver's progress entry and cancel flag, which are safe
// for that thread.
#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <system_error>
#include <vector>

#include "Launcher/Base/ResultCode.h"
#include "Util/NativeString.h"

namespace Launcher {

using _Util::NativeString;

class ArchiveBytes;

// Extracts `archive` into `target`, an existing folder ending with a
// separator. Entries extracted before a failure stay; the failed entry's
// destination is deleted.
RESULT_CODE unzip(const NativeString& archive, const NativeString& target);

// The same for an archive that is still arriving (ArrivingPackage.h),
// `name` naming it in the log. It reports no progress: the download's is
// the one shown.
RESULT_CODE unzipArriving(std::unique_ptr<ArchiveBytes> bytes, const NativeString& name, const NativeString& target);

// What the archive's directory alone tells about extracting it into
// `target`, so that a caller can refuse a package before it changes the
// folder: FAIL_TO_OPEN_ZIP_ITEM, logged and reported like an entry that
// failed, when an entry's compression method cannot be read; FAIL_TO_UNZIP,
// logged, for an entry name that is absolute or leaves the folder. Otherwise
// `destinations` receives where every entry lands. An archive that cannot be
// opened passes with nothing listed: unzip reports it.
RESULT_CODE surveyPackage(const NativeString& archive, const NativeString& target,
                          std::vector<NativeString>& destinations);

// Platform parts; the caller ignores their failures.
// Sets the times of `path` itself (a link, not what it points to).
void setEntryTimes(const NativeString& path, std::time_t time);
// Gives a file the permission bits of a Unix mode, never more than 0777.
void setEntryPermissions(const NativeString& path, uint32_t mode);
// Creates a symbolic link at `path` whose content is `target`.
bool createSymbolicLink(const NativeString& target, const NativeString& path, std::error_code& error);

}  // namespace Launcher
