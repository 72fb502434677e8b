// One regular file of a published version as its full package holds it:
// its path and what it must be (size, SHA-256, Unix mode) and where its
// local entry sits inside the package. The file index lists these; a ranged
// fetch of one entry needs nothing more.
//
// Thread-safety: a plain value.
#pragma once

#include <cstdint>
#include <string>

namespace Launcher {

struct PackageEntry {
  std::string path;  // relative, '/' or '\' separated, as in the package
  uint64_t size = 0;
  std::string sha256;
  uint32_t mode = 0;
  uint64_t offset = 0;  // of the local header
  uint64_t length = 0;  // local header through the compressed data
  uint64_t compressedSize = 0;
  uint32_t method = 0;  // 0 stored, 8 deflate
};

}  // namespace Launcher
