// Making a patch that turns an old folder into a new one (FORMAT.md): folder
// and file additions and removals, changed files as the smallest of a
// suffix-array delta, zstd with the old file as prefix, or plain zstd, and
// renamed or duplicated files as copies. Used by expatch and the tests.
// Not thread-safe; memory grows with the largest file (the suffix array takes
// four bytes per byte of the old file).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "expapply/Format.h"

namespace expapply {

struct CreateOptions {
  int level = 19;
  // Old files above this size are matched by zstd's long-distance search
  // instead of a suffix array.
  uint64_t suffixArrayLimit = uint64_t{512} << 20;
  // kNone picks the smallest payload; another method is used for every file
  // it can encode (benchmarks and tests compare them).
  Method method = Method::kNone;
  // Told about each entry once its payload is chosen.
  std::function<void(const Entry&)> onEntry;
};

struct CreateResult {
  std::string error;  // empty on success
  uint64_t patchSize = 0;
  size_t entries = 0;
};

// Writes the patch beside `patch` first and renames it into place, so a
// failed run leaves no partial patch behind.
CreateResult createPatch(const std::filesystem::path& oldDir, const std::filesystem::path& newDir,
                         const std::filesystem::path& patch, const CreateOptions& options);

}  // namespace expapply
