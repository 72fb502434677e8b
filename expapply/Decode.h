// Turns one entry's payload back into the new file's bytes: zstd of the whole
// file, the suffix-array delta (seek/add/copy controls, byte differences and
// extra bytes, three zstd streams), zstd with the base file as prefix, or a
// copy of the base file. The output is checked for its length here and for
// its digest by the caller. Not thread-safe; one call per entry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "expapply/Format.h"
#include "expapply/PatchSource.h"

namespace expapply {

// Receives the new file's bytes in order; a failure (or a cancel answered by
// the progress callback) ends the decoding with that code.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual Code write(const uint8_t* data, size_t size) = 0;
};

struct Base {
  const uint8_t* data = nullptr;
  uint64_t size = 0;
};

// kFull, kDelta and kCopy into a sink. `bufferSize` is the read buffer of
// each patch stream.
Code decodeToSink(PatchSource& source, const Entry& entry, const Base& base, size_t bufferSize, Sink& sink);

// kZstdRef straight into the new file's mapped bytes (entry.after.size of
// them), so no decoder window sits on the heap. `progress` is told how many
// bytes are done and may answer a cancel.
Code decodeWithPrefix(PatchSource& source, const Entry& entry, const Base& base, size_t bufferSize, uint8_t* out,
                      const std::function<Code(uint64_t done)>& progress);

// The three compressed stream lengths that open a kDelta payload.
struct DeltaHeader {
  uint64_t control = 0;
  uint64_t diff = 0;
  uint64_t extra = 0;
};
std::string encodeDeltaHeader(const DeltaHeader& header);

}  // namespace expapply
