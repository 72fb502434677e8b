// libFuzzer target for the patch reader: header and directory checks, path
// rules, and every payload decoder, on bytes held in memory.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "expapply/Decode.h"
#include "expapply/Format.h"
#include "expapply/Paths.h"
#include "expapply/expapply.h"

namespace {

// Sizes above this are skipped so one input cannot take all memory.
constexpr uint64_t kLimit = 1 << 20;

class CountingSink : public expapply::Sink {
 public:
  expapply::Code write(const uint8_t*, size_t size) override {
    written += size;
    return EXAPATCH_SUCCESS;
  }
  uint64_t written = 0;
};

uint64_t field(const std::string& bytes, size_t at) {
  uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = value << 8 | static_cast<uint8_t>(bytes[at + i]);
  return value;
}

// Most inputs would stop at the directory digest; writing the right digest
// in lets mutations of the directory reach its parser.
void fixDigest(std::string& bytes) {
  if (bytes.size() < expapply::kHeaderSize) return;
  const uint64_t offset = field(bytes, 24), length = field(bytes, 32);
  if (offset > bytes.size() || length > bytes.size() - offset) return;
  const expapply::Digest digest = expapply::indexDigest(std::string_view(bytes).substr(0, expapply::kHashedHeaderSize),
                                                        std::string_view(bytes).substr(offset, length));
  bytes.replace(expapply::kHashedHeaderSize, digest.size(), reinterpret_cast<const char*>(digest.data()),
                digest.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  fixDigest(bytes);
  expapply::MemorySource source(bytes);
  expapply::PatchIndex index;
  if (expapply::readIndex(source, &index) != EXAPATCH_SUCCESS) return 0;
  for (const expapply::Entry& entry : index.entries) {
    expapply::isSafeRelativePath(entry.path);
    if (!expapply::hasAfter(entry.op) || entry.after.size > kLimit || entry.baseState.size > kLimit) continue;
    const std::vector<uint8_t> baseBytes(entry.baseState.size, 0x42);
    const expapply::Base base{baseBytes.data(), baseBytes.size()};
    if (entry.method == expapply::Method::kZstdRef) {
      std::vector<uint8_t> out(entry.after.size);
      expapply::decodeWithPrefix(source, entry, base, 4096, out.data(),
                                 [](uint64_t) -> expapply::Code { return EXAPATCH_SUCCESS; });
    } else {
      CountingSink sink;
      expapply::decodeToSink(source, entry, base, 4096, sink);
    }
  }
  return 0;
}
