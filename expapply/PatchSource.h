// Where a patch is read from: positional reads over one or more files read one
// after another (the stream the launcher opens), or over bytes in memory (the
// fuzz target). Reads are const and positional, so one source can feed
// several readers of one apply. Not thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "expapply/FileIO.h"

namespace expapply {

class PatchSource {
 public:
  virtual ~PatchSource() = default;
  virtual uint64_t size() const = 0;
  // Reads exactly `size` bytes at `offset`; EXAPATCH_CORRUPT_PATCH_FILE when
  // the source ends first.
  virtual Code readAt(uint64_t offset, void* buffer, size_t size) = 0;
};

class FileArraySource : public PatchSource {
 public:
  Code add(const std::filesystem::path& path);
  uint64_t size() const override { return size_; }
  Code readAt(uint64_t offset, void* buffer, size_t size) override;

 private:
  std::vector<InputFile> files_;
  uint64_t size_ = 0;
};

class MemorySource : public PatchSource {
 public:
  explicit MemorySource(std::string_view bytes) : bytes_(bytes) {}
  uint64_t size() const override { return bytes_.size(); }
  Code readAt(uint64_t offset, void* buffer, size_t size) override;

 private:
  std::string_view bytes_;
};

}  // namespace expapply
