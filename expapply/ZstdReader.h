// Decompresses one zstd frame stored in a byte range of a patch source,
// through a fixed input buffer and a decoder window of at most
// kStreamWindowLog, so its heap stays bounded whatever the frame holds.
// A frame that is damaged, ends early or is followed by other bytes reads as
// EXAPATCH_CORRUPT_PATCH_FILE. One owner; not thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "expapply/PatchSource.h"

namespace expapply {

class ZstdReader {
 public:
  ZstdReader(PatchSource& source, uint64_t offset, uint64_t size, size_t bufferSize);
  ~ZstdReader();
  ZstdReader(const ZstdReader&) = delete;
  ZstdReader& operator=(const ZstdReader&) = delete;

  // Decoded bytes not consumed yet, decoding more when none are left; an
  // empty view at the end of the frame.
  Code peek(const uint8_t** data, size_t* size);
  void consume(size_t size) { outPos_ += size; }

  // Exactly `size` bytes, or EXAPATCH_CORRUPT_PATCH_FILE.
  Code read(void* out, size_t size);
  Code readVarint(uint64_t* value);

  // Success only when the whole frame and the whole range were consumed.
  Code finish();

 private:
  Code refill();

  PatchSource& source_;
  uint64_t next_;
  uint64_t end_;
  void* context_;
  std::vector<uint8_t> input_;
  size_t inPos_ = 0;
  size_t inSize_ = 0;
  std::vector<uint8_t> output_;
  size_t outPos_ = 0;
  size_t outSize_ = 0;
  bool frameDone_ = false;
};

}  // namespace expapply
