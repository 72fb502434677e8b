/*
 * Produces a new file's bytes from a patch entry and, where the method needs one, a base file.
 * decodeToSink streams full, copied and delta content in order to a Sink, whereas decodeWithPrefix
 * fills a buffer as large as the new file. Lengths taken from the patch are held against the
 * payload, the base and the expected size, and a mismatch ends in EXAPATCH_CORRUPT_PATCH_FILE.
 * Comparing the finished content with its recorded state is left to the caller.
 */
#define ZSTD_STATIC_LINKING_ONLY  // ZSTD_d_stableOutBuffer
#include "expapply/Decode.h"

#include <zstd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "expapply/ZstdReader.h"
#include "expapply/expapply.h"

namespace expapply {

namespace {

constexpr size_t kChunk = 64 * 1024;
// Three varints of at most ten bytes, since 64 bits at seven per byte take ten.
constexpr size_t kMaxDeltaHeader = 30;

Code decodeFull(PatchSource& source, const Entry& entry, size_t bufferSize, Sink& sink) {
  ZstdReader reader(source, entry.payloadOffset, entry.payloadSize, bufferSize);
  uint64_t produced = 0;
  for (;;) {
    const uint8_t* data;
    size_t size;
    Code code = reader.peek(&data, &size);
    if (code != EXAPATCH_SUCCESS) return code;
    if (size == 0) break;
    // `produced` never exceeds the expected size, so the subtraction cannot wrap, and the excess
    // is refused before it reaches the sink.
    if (size > entry.after.size - produced) return EXAPATCH_CORRUPT_PATCH_FILE;
    code = sink.write(data, size);
    if (code != EXAPATCH_SUCCESS) return code;
    // Consumed only after the write, which still reads the peeked bytes.
    reader.consume(size);
    produced += size;
  }
  if (produced != entry.after.size) return EXAPATCH_CORRUPT_PATCH_FILE;
  return reader.finish();
}

Code decodeCopy(const Entry& entry, const Base& base, Sink& sink) {
  if (base.size != entry.after.size) return EXAPATCH_CORRUPT_PATCH_FILE;
  for (uint64_t done = 0; done < base.size;) {
    const size_t part = static_cast<size_t>(std::min<uint64_t>(kChunk, base.size - done));
    const Code code = sink.write(base.data + done, part);
    if (code != EXAPATCH_SUCCESS) return code;
    done += part;
  }
  return EXAPATCH_SUCCESS;
}

// Reads the lengths of the three streams as varints, low seven bits first: AC 02 is 44 + (2 << 7)
// = 300. `length` receives the size of the header itself.
Code readDeltaHeader(PatchSource& source, const Entry& entry, DeltaHeader* header, uint64_t* length) {
  uint8_t bytes[kMaxDeltaHeader];
  const size_t size = static_cast<size_t>(std::min<uint64_t>(sizeof(bytes), entry.payloadSize));
  const Code code = source.readAt(entry.payloadOffset, bytes, size);
  if (code != EXAPATCH_SUCCESS) return code;
  size_t pos = 0;
  uint64_t* fields[] = {&header->control, &header->diff, &header->extra};
  for (uint64_t* field : fields) {
    *field = 0;
    for (int shift = 0;; shift += 7) {
      // The tenth byte is shifted by 63; an eleventh would need 70 and is refused, as is a header
      // that breaks off.
      if (pos == size || shift >= 64) return EXAPATCH_CORRUPT_PATCH_FILE;
      const uint8_t byte = bytes[pos++];
      *field |= uint64_t{byte & 0x7fu} << shift;
      if ((byte & 0x80) == 0) break;
    }
  }
  const uint64_t rest = entry.payloadSize - pos;
  // The streams must fill the payload exactly: with 100 bytes left, 60 and 30 require an `extra`
  // of 10. Each subtraction follows the comparison that keeps it from wrapping.
  if (header->control > rest || header->diff > rest - header->control ||
      header->extra != rest - header->control - header->diff)
    return EXAPATCH_CORRUPT_PATCH_FILE;
  *length = pos;
  return EXAPATCH_SUCCESS;
}

// out[i] = a[i] + b[i] mod 256, eight bytes at a time: the low seven bits of
// each byte add without reaching the next byte, the top bit is fixed up.
void addBytes(uint8_t* out, const uint8_t* a, const uint8_t* b, size_t size) {
  constexpr uint64_t kTop = 0x8080808080808080u;
  size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    uint64_t x, y;
    std::memcpy(&x, a + i, 8);
    std::memcpy(&y, b + i, 8);
    // For FF + 01 the low bits give 80, the differing top bits give 80, and their XOR is 00, with
    // no carry into the next byte.
    const uint64_t sum = ((x & ~kTop) + (y & ~kTop)) ^ ((x ^ y) & kTop);
    std::memcpy(out + i, &sum, 8);
  }
  for (; i < size; ++i) out[i] = static_cast<uint8_t>(a[i] + b[i]);
}

// Copies `count` bytes of a stream to the sink, adding the base bytes at
// `basePos` to each when `base` is given.
Code emit(ZstdReader& stream, const uint8_t* base, uint64_t count, Sink& sink) {
  uint8_t sum[kChunk];
  while (count > 0) {
    const uint8_t* data;
    size_t size;
    Code code = stream.peek(&data, &size);
    if (code != EXAPATCH_SUCCESS) return code;
    if (size == 0) return EXAPATCH_CORRUPT_PATCH_FILE;
    // Limited by what the stream offers, what is still wanted and what `sum` can hold.
    size = static_cast<size_t>(std::min<uint64_t>({size, count, sizeof(sum)}));
    if (base != nullptr) {
      addBytes(sum, data, base, size);
      base += size;
      code = sink.write(sum, size);
    } else {
      code = sink.write(data, size);
    }
    if (code != EXAPATCH_SUCCESS) return code;
    stream.consume(size);
    count -= size;
  }
  return EXAPATCH_SUCCESS;
}

// Each control triple moves the base position, adds `add` diff bytes to the base there, then takes
// `copy` bytes from the extra stream. From base position 10, a move of -4 with add 20 and copy 5
// uses base bytes 6 to 25, writes 25 bytes and ends at 26.
Code decodeDelta(PatchSource& source, const Entry& entry, const Base& base, size_t bufferSize, Sink& sink) {
  DeltaHeader header;
  uint64_t headerLength = 0;
  Code code = readDeltaHeader(source, entry, &header, &headerLength);
  if (code != EXAPATCH_SUCCESS) return code;
  const uint64_t start = entry.payloadOffset + headerLength;
  ZstdReader control(source, start, header.control, bufferSize);
  ZstdReader diff(source, start + header.control, header.diff, bufferSize);
  ZstdReader extra(source, start + header.control + header.diff, header.extra, bufferSize);

  const uint64_t newSize = entry.after.size;
  uint64_t newPos = 0;
  uint64_t basePos = 0;
  while (newPos < newSize) {
    uint64_t seek, add, copy;
    if ((code = control.readVarint(&seek)) != EXAPATCH_SUCCESS || (code = control.readVarint(&add)) != EXAPATCH_SUCCESS ||
        (code = control.readVarint(&copy)) != EXAPATCH_SUCCESS)
      return code;
    // Every control moves the output on; base positions stay inside the base.
    const int64_t move = unzigzag(seek);
    if (add == 0 && copy == 0) return EXAPATCH_CORRUPT_PATCH_FILE;
    // Adding one before negating keeps the lowest int64 value from overflowing: -3 becomes 2, then
    // 3.
    if (move < 0 ? uint64_t(-(move + 1)) + 1 > basePos : uint64_t(move) > base.size - basePos)
      return EXAPATCH_CORRUPT_PATCH_FILE;
    // A negative move wraps to a large unsigned value, and the addition wraps back: 10 plus -4
    // gives 6.
    basePos += static_cast<uint64_t>(move);
    // Each length is compared with the room left rather than summed, so huge values cannot
    // overflow. `add` is bounded before it is subtracted in the last test.
    if (add > newSize - newPos || add > base.size - basePos || copy > newSize - newPos - add)
      return EXAPATCH_CORRUPT_PATCH_FILE;
    if ((code = emit(diff, base.data + basePos, add, sink)) != EXAPATCH_SUCCESS) return code;
    if ((code = emit(extra, nullptr, copy, sink)) != EXAPATCH_SUCCESS) return code;
    basePos += add;
    newPos += add + copy;
  }
  if ((code = control.finish()) != EXAPATCH_SUCCESS || (code = diff.finish()) != EXAPATCH_SUCCESS) return code;
  return extra.finish();
}

}  // namespace

// Must write the fields in the order in which readDeltaHeader() reads them.
std::string encodeDeltaHeader(const DeltaHeader& header) {
  std::string out;
  putVarint(out, header.control);
  putVarint(out, header.diff);
  putVarint(out, header.extra);
  return out;
}

Code decodeToSink(PatchSource& source, const Entry& entry, const Base& base, size_t bufferSize, Sink& sink) {
  switch (entry.method) {
    case Method::kFull:
      return decodeFull(source, entry, bufferSize, sink);
    case Method::kDelta:
      return decodeDelta(source, entry, base, bufferSize, sink);
    case Method::kCopy:
      return decodeCopy(entry, base, sink);
    // kZstdRef ends up here if passed in, as it needs the whole output buffer and goes through
    // decodeWithPrefix().
    default:
      return EXAPATCH_INTERNAL_ERROR;
  }
}

Code decodeWithPrefix(PatchSource& source, const Entry& entry, const Base& base, size_t bufferSize, uint8_t* out,
                      const std::function<Code(uint64_t done)>& progress) {
  std::unique_ptr<ZSTD_DCtx, size_t (*)(ZSTD_DCtx*)> context(ZSTD_createDCtx(), ZSTD_freeDCtx);
  if (!context) return EXAPATCH_OUT_OF_MEMORY;
  // The output is the whole mapped file, so the decoder needs no window of its
  // own however far back the prefix references reach.
  ZSTD_DCtx_setParameter(context.get(), ZSTD_d_windowLogMax, ZSTD_dParam_getBounds(ZSTD_d_windowLogMax).upperBound);
  // Promises zstd that the output buffer stays put between calls, so `output` must keep pointing
  // at `out` throughout the loop.
  ZSTD_DCtx_setParameter(context.get(), ZSTD_d_stableOutBuffer, 1);
  // zstd refers to the prefix without copying it, so the base must stay mapped until decoding
  // ends.
  if (ZSTD_isError(ZSTD_DCtx_refPrefix(context.get(), base.data, base.size))) return EXAPATCH_OUT_OF_MEMORY;

  std::vector<uint8_t> input(bufferSize);
  ZSTD_outBuffer output{out, entry.after.size, 0};
  uint64_t next = entry.payloadOffset;
  const uint64_t end = entry.payloadOffset + entry.payloadSize;
  // zstd returns 0 once a frame is complete and flushed; starting at 1 lets the loop begin.
  size_t result = 1;
  while (result != 0) {
    if (next == end) return EXAPATCH_CORRUPT_PATCH_FILE;
    const size_t part = static_cast<size_t>(std::min<uint64_t>(input.size(), end - next));
    Code code = source.readAt(next, input.data(), part);
    if (code != EXAPATCH_SUCCESS) return code;
    next += part;
    ZSTD_inBuffer in{input.data(), part, 0};
    while (in.pos < in.size && result != 0) {
      const size_t inBefore = in.pos;
      const size_t outBefore = output.pos;
      result = ZSTD_decompressStream(context.get(), &output, &in);
      if (ZSTD_isError(result)) return EXAPATCH_CORRUPT_PATCH_FILE;
      // Stuck: the frame wants more room than the new file has.
      if (in.pos == inBefore && output.pos == outBefore) return EXAPATCH_CORRUPT_PATCH_FILE;
    }
    // The payload is exactly one frame, so bytes after its end are refused.
    if (result == 0 && (in.pos != in.size || next != end)) return EXAPATCH_CORRUPT_PATCH_FILE;
    if ((code = progress(output.pos)) != EXAPATCH_SUCCESS) return code;
  }
  // A frame may also end early, leaving the buffer partly filled.
  return output.pos == entry.after.size ? EXAPATCH_SUCCESS : EXAPATCH_CORRUPT_PATCH_FILE;
}

}  // namespace expapply
