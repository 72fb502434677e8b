// The file index of a full package (Launcher/Update/FileIndex.h), made from
// the zip itself: every regular file's size, mode and SHA-256 as the zip
// holds them, and where its local entry sits, so that it describes exactly
// the bytes on the CDN whatever tool made the package.
#pragma once

#include <filesystem>
#include <map>
#include <string>

namespace publish {

// SHA-256 (lower-case hex) of entries' contents, by entry name.
using KnownDigests = std::map<std::string, std::string>;

// Writes the index of `zip` (published as `packageName`) to `out`; returns an
// error text, empty on success. Entries `known` names are not read again.
// Refuses a zip that holds one file under two names (Launcher::entryKey).
std::string writePackageIndex(const std::filesystem::path& zip, const std::string& packageName,
                              const std::filesystem::path& out, const KnownDigests& known = {});

}  // namespace publish
