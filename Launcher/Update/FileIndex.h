// The file index of a published version: every regular file of the version's
// full package with its size, SHA-256, Unix mode and where its local entry
// sits inside the package, so that a damaged file can be checked and fetched
// alone with a range request. launcher-publish writes it beside the package;
// the launcher reads it as untrusted input.
//
// The document (UTF-8 JSON):
//   {"format": 1,
//    "package": {"file": "full.zip", "size": <bytes>},
//    "files": [{"path": "bin/game", "size": <bytes>, "sha256": "<64 hex>",
//               "mode": <Unix mode, 0 unknown>, "offset": <local header>,
//               "length": <local header through the compressed data>,
//               "compressedSize": <bytes>, "method": <0 stored, 8 deflate>}],
//    "folders": ["empty/dir", ...]}
// Links are not listed. "folders" (optional) names the package's folder
// entries, so that an update by what changed makes the empty ones too; any
// other folder comes back as the parent of a file.
//
// Thread-safety: stateless functions; an index is a plain value.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Launcher/Transport/Zip/PackageEntry.h"

namespace Launcher {

// The largest index the launcher takes in: about 300 000 files.
inline constexpr uint64_t kMaxFileIndexBytes = uint64_t{64} << 20;

struct FileIndex {
  using Entry = PackageEntry;

  std::string package;  // a plain file name beside the index
  uint64_t packageSize = 0;
  std::vector<Entry> files;
  std::vector<std::string> folders;  // '/' or '\' separated, as in the package
};

// Fills `index` from `text`. False, with `problem` naming the first fault,
// for text that is not an index of this format, a package that is not a
// plain name, an entry with a digest that is not SHA-256, a method other
// than stored or deflate, sizes that do not fit together, a range outside
// the package, or a path listed twice (in any spelling entryKey folds
// together). Paths are checked against the folder by the caller
// (containedPath).
bool parseFileIndex(const char* text, FileIndex& index, std::string& problem);

// The document for `index`, compact.
std::string fileIndexText(const FileIndex& index);

}  // namespace Launcher
