// The update manifest launcher-publish writes: the newest version of a
// component, its full package, the patches from older versions and the file
// indexes, each with its size and SHA-256 (docs/patches-and-publishing.md).
//
// Thread-safety: stateless functions.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>

namespace publish {

// A published file the manifest names.
struct Package {
  std::string file;
  uint64_t size = 0;
  std::string checksum;
  const char* type = "zip";  // null: not a package (a file index)
};

// Fills in the file's name, size and SHA-256, reading it once; `onBytes` is
// told of the bytes read. False when it cannot be read.
bool describe(const std::filesystem::path& file, Package& package,
              const std::function<void(uint64_t)>& onBytes = nullptr);

// The manifest's text. `arch`, when given, is the build's architecture.
std::string manifestText(const std::string& name, const std::string& version, const std::optional<std::string>& arch,
                         const Package& full, const std::map<std::string, Package>& patches,
                         const std::map<std::string, Package>& indexes);

}  // namespace publish
