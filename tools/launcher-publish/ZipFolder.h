// Writes a folder as a deflate zip that the launcher's extractor (minizip 1.1)
// reads: Unix modes and modification times kept, zip64 fields only for
// entries of 4 GiB or more.
#pragma once

#include <filesystem>
#include <string>

namespace publish {

// Entries are added in path order; returns an error text, empty on success.
std::string zipFolder(const std::filesystem::path& folder, const std::filesystem::path& zipPath);

}  // namespace publish
