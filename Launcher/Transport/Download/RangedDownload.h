// A large package fetched over several connections to one host at once: each
// connection asks for its own byte ranges of the file and writes them in
// place into the ".part" file, which has the package's size from the start.
// The download starts on one connection; the others join only when it is
// slow (a host that caps each connection), since on a fast one they cost the
// player's processor more than they bring.
// A record beside it (PieceMap) marks the pieces that are whole, so that the
// next host, or the next run after a crash or a kill, fetches only the rest.
// A host that answers a range with anything but its 206 gets one connection
// for the whole file instead. The caller checks the finished file against
// the manifest's SHA-256 as for any download.
//
// Thread-safety: called on the update thread, which also runs the
// connections, as transfers of one loop (TransferGroup). Their requests
// register in the current host's cancel pool, so its cancelAll ends all of
// them.
#pragma once

#include <cstdint>

#include "Launcher/Base/ResultCode.h"
#include "Launcher/Transport/Download/Download.h"
#include "Util/NativeString.h"

namespace Launcher {

// Whether a package of `size` bytes is fetched in ranges (TransferSettings).
bool fetchesInRanges(uint64_t size);

// Where the record of the pieces of `destination` + ".part" is kept.
_Util::NativeString piecesRecordPath(const _Util::NativeString& destination);

// downloadItem for such a package, the destination not yet complete. With
// `resume`, the pieces a record (or a ".part" written from its start) shows
// whole are kept; without, everything is fetched again. Results as for
// downloadItem; a failure leaves the ".part" file and its record. `onPrefix`
// is told how far the file is whole from its start: the whole pieces and
// the written parts of the ranges under way, end to end.
RESULT_CODE downloadInRanges(const DownloadItem& item, const _Util::NativeString& destination, bool resume,
                             const PrefixCallback& onPrefix = nullptr);

}  // namespace Launcher
