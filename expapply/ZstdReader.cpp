/*
 * Turns a range of a patch source into a stream of decoded bytes. refill loads the next piece of
 * the range, peek decodes it and shows what is unread, and consume moves past it; read and
 * readVarint are built on these. finish comes last and tells whether frame and range ended
 * together.
 */
#include "expapply/ZstdReader.h"

#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "expapply/Format.h"
#include "expapply/expapply.h"

namespace expapply {

namespace {

constexpr size_t kOutputSize = 32 * 1024;

ZSTD_DCtx* asContext(void* context) { return static_cast<ZSTD_DCtx*>(context); }

}  // namespace

ZstdReader::ZstdReader(PatchSource& source, uint64_t offset, uint64_t size, size_t bufferSize)
    : source_(source),
      next_(offset),
      end_(offset + size),
      context_(ZSTD_createDCtx()),
      input_(bufferSize),
      output_(kOutputSize) {
  if (context_ == nullptr) throw std::bad_alloc();
  // A frame that asks for a larger window fails in peek as a corrupt patch.
  ZSTD_DCtx_setParameter(asContext(context_), ZSTD_d_windowLogMax, kStreamWindowLog);
}

ZstdReader::~ZstdReader() { ZSTD_freeDCtx(asContext(context_)); }

Code ZstdReader::refill() {
  const size_t part = static_cast<size_t>(std::min<uint64_t>(input_.size(), end_ - next_));
  const Code code = source_.readAt(next_, input_.data(), part);
  if (code != EXAPATCH_SUCCESS) return code;
  next_ += part;
  inPos_ = 0;
  inSize_ = part;
  return EXAPATCH_SUCCESS;
}

Code ZstdReader::peek(const uint8_t** data, size_t* size) {
  // A decoding step can take input without giving output, so this repeats until there are bytes or
  // the frame ends. frameDone_ also keeps the decoder from starting on a second frame.
  while (outPos_ == outSize_ && !frameDone_) {
    if (inPos_ == inSize_) {
      if (next_ == end_) return EXAPATCH_CORRUPT_PATCH_FILE;
      const Code code = refill();
      if (code != EXAPATCH_SUCCESS) return code;
    }
    ZSTD_inBuffer in{input_.data(), inSize_, inPos_};
    ZSTD_outBuffer out{output_.data(), output_.size(), 0};
    const size_t result = ZSTD_decompressStream(asContext(context_), &out, &in);
    if (ZSTD_isError(result)) {
      return ZSTD_getErrorCode(result) == ZSTD_error_memory_allocation ? EXAPATCH_OUT_OF_MEMORY
                                                                        : EXAPATCH_CORRUPT_PATCH_FILE;
    }
    inPos_ = in.pos;
    outPos_ = 0;
    outSize_ = out.pos;
    // Zero means the frame is fully decoded and flushed; this last step may still have left bytes
    // to hand out.
    frameDone_ = result == 0;
  }
  *data = output_.data() + outPos_;
  *size = outSize_ - outPos_;
  return EXAPATCH_SUCCESS;
}

Code ZstdReader::read(void* out, size_t size) {
  auto* target = static_cast<uint8_t*>(out);
  while (size > 0) {
    const uint8_t* data;
    size_t available;
    const Code code = peek(&data, &available);
    if (code != EXAPATCH_SUCCESS) return code;
    if (available == 0) return EXAPATCH_CORRUPT_PATCH_FILE;
    const size_t part = std::min(size, available);
    std::memcpy(target, data, part);
    consume(part);
    target += part;
    size -= part;
  }
  return EXAPATCH_SUCCESS;
}

Code ZstdReader::readVarint(uint64_t* value) {
  *value = 0;
  // Seven bits per byte, lowest first, in at most ten bytes: 0xAC 0x02 gives 44 + (2 << 7) = 300.
  for (int shift = 0; shift < 64; shift += 7) {
    uint8_t byte;
    const Code code = read(&byte, 1);
    if (code != EXAPATCH_SUCCESS) return code;
    *value |= uint64_t{byte & 0x7fu} << shift;
    if ((byte & 0x80) == 0) return EXAPATCH_SUCCESS;
  }
  return EXAPATCH_CORRUPT_PATCH_FILE;
}

Code ZstdReader::finish() {
  const uint8_t* data;
  size_t available;
  // The frame's end, such as its checksum, may still be undecoded after the last content byte was
  // read, so peek must run before the test.
  const Code code = peek(&data, &available);
  if (code != EXAPATCH_SUCCESS) return code;
  const bool complete = available == 0 && frameDone_ && inPos_ == inSize_ && next_ == end_;
  return complete ? EXAPATCH_SUCCESS : EXAPATCH_CORRUPT_PATCH_FILE;
}

}  // namespace expapply
