// One file of a published version fetched alone: a range request for just
// its local entry inside the full package on the CDN, decoded and checked
// against the file index on the way to disk. An answer is taken only when it
// is a 206 for exactly the range asked of a package of the indexed size; a
// server that ignores the range and sends the whole package is refused
// before any of it is written.
//
// Thread-safety: the update thread's, as every download (Download.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Launcher/Base/ResultCode.h"
#include "Launcher/Transport/Http/ConnectionShare.h"
#include "Launcher/Transport/Zip/PackageEntry.h"
#include "Util/NativeString.h"

namespace Launcher {

// Writes the file of `entry` into `destination` (created or emptied), trying
// every CDN base with `packagePath`. SUCCESS only when the file has the
// indexed size and SHA-256; FAIL_TO_DOWNLOAD for a refused or failed answer,
// FAIL_TO_READ_ZIP_ITEM for bytes that are not the indexed entry,
// FAIL_TO_OPEN_FILE / FAIL_TO_WRITE_FILE for the disk, PROXY_AUTH_REQUIRED,
// USERCANCELED. A host that stalls, or whose answer is refused, is left for
// the next and tried last for the rest of the run (StalledHosts.h); the
// result is that of the last host tried.
// `bytesFetched` grows by every body byte received, refused ones included.
RESULT_CODE fetchPackageEntry(const std::string& packagePath, uint64_t packageSize, const PackageEntry& entry,
                              const _Util::NativeString& destination, uint64_t& bytesFetched);

// An entry of a package and the file it is written into.
struct EntryDestination {
  const PackageEntry* entry;
  _Util::NativeString path;
};

// Writes the files of `entries` (ordered by offset, not overlapping) with one
// range request from the first entry's header through the last entry's
// data, trying every CDN base as fetchPackageEntry does; the bytes between
// two entries travel and are dropped. Each file is checked as
// fetchPackageEntry checks it. FAIL_TO_READ_ZIP_ITEM also for a file that
// cannot be opened or written (the log names it); what a failed try wrote
// stays for the caller to remove. The request goes out on a connection of
// `share` when it has one to the host.
RESULT_CODE fetchPackageEntries(const std::string& packagePath, uint64_t packageSize,
                                const std::vector<EntryDestination>& entries, const ConnectionShare& share,
                                uint64_t& bytesFetched);

// Bytes [offset, offset + length) of the package into `bytes`, one range
// request per host tried, the answer taken as fetchPackageEntry takes one.
// FAIL_TO_DOWNLOAD also for a host that does not serve ranges.
RESULT_CODE fetchPackageRange(const std::string& packagePath, uint64_t packageSize, uint64_t offset, uint64_t length,
                              std::string& bytes);

}  // namespace Launcher
