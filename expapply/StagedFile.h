// A new file being produced in the staging folder: written through a fixed
// buffer (or a writable mapping for decoders that need the whole output at
// once), hashed as it is produced, and checked against the state the patch
// promises. One owner; not thread-safe.
#pragma once

#include <filesystem>
#include <vector>

#include "expapply/Decode.h"
#include "expapply/FileIO.h"
#include "expapply/Progress.h"

namespace expapply {

class StagedFile : public Sink {
 public:
  StagedFile(Progress& progress) : progress_(progress) {}

  Code create(const std::filesystem::path& path);
  Code write(const uint8_t* data, size_t size) override;
  // The whole file as writable mapped bytes, its blocks allocated first.
  Code map(uint64_t size, uint8_t** data);
  // Writes what is buffered, closes, and compares size and digest with
  // `expected`: EXAPATCH_CORRUPT_PATCH_FILE when they differ (the base was
  // checked before, so only the patch can be at fault).
  Code finish(const FileState& expected);

 private:
  Code flush();

  Progress& progress_;
  OutputFile file_;
  Sha256 sha_;
  std::vector<uint8_t> buffer_;
  uint64_t written_ = 0;
  const uint8_t* mapped_ = nullptr;
  uint64_t mappedSize_ = 0;
};

}  // namespace expapply
