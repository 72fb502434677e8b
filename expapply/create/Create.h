// Making a patch that turns an old folder into a new one (FORMAT.md): folder
// and file additions and removals, changed files as the smallest payload
// found (PayloadChoice.h), renamed or duplicated files as copies. Files are
// encoded at once on a task pool and written in the directory's order, so a
// patch is the same bytes whatever the number of threads. Used by expatch,
// launcher-publish and the tests.
//
// Thread-safety: calls share nothing but the pool they are given. Memory: the
// payloads in the making or waiting to be written cover at most
// `windowBytes` of new files (at least one file), and every running encoding
// holds its own work space: zstd's tables, and for a delta a suffix array of
// four bytes per byte of the old file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "expapply/Format.h"
#include "expapply/create/TaskPool.h"
#include "expapply/create/TreeScan.h"

namespace expapply {

struct CreateOptions {
  int level = 19;
  // Old files above this size are matched by zstd's long-distance search
  // instead of a suffix array.
  uint64_t suffixArrayLimit = uint64_t{512} << 20;
  // kNone picks the smallest payload; another method is used for every file
  // it can encode (benchmarks and tests compare them).
  Method method = Method::kNone;
  // Encodings that run at once, 0 for one per core; unused with `pool`.
  unsigned jobs = 0;
  TaskPool* pool = nullptr;
  // How many bytes of new files may have their payloads in the making or
  // waiting to be written; a larger file still goes, alone.
  uint64_t windowBytes = uint64_t{256} << 20;
  // Told about each entry, in the directory's order, once it is written.
  std::function<void(const Entry&)> onEntry;
  // Told as a stage starts, with the bytes it reads: "hashing" (both
  // folders, when the patch is made from folders) and "patching" (the new
  // files to encode); then of the bytes done, from any thread.
  std::function<void(const char* stage, uint64_t total)> onStage;
  std::function<void(uint64_t bytes)> onBytes;
};

struct CreateResult {
  std::string error;  // empty on success
  uint64_t patchSize = 0;
  size_t entries = 0;
};

// Writes the patch beside `patch` first and renames it into place, so a
// failed run leaves no partial patch behind. Each file of both folders is
// read once for its digest, and each new file to encode once more, with its
// base.
CreateResult createPatch(const std::filesystem::path& oldDir, const std::filesystem::path& newDir,
                         const std::filesystem::path& patch, const CreateOptions& options);

// The same from trees already listed and hashed (hashTree).
CreateResult createPatch(const Tree& oldTree, const Tree& newTree, const std::filesystem::path& patch,
                         const CreateOptions& options);

}  // namespace expapply
