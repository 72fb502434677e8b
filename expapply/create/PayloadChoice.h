// The payload of one new file of a patch: the smallest the methods that fit
// it give. The cheap encodings run first (zstd and zstd-ref at a fast level,
// the suffix-array delta at the chosen level); the thorough ones (zstd at the
// chosen level, zstd-ref at up to kThoroughRefLevel) run only where the cheap
// sizes say they can still win. What runs depends on sizes alone, never on
// timing, so the choice is the same whatever the number of threads.
//
// Thread-safety: the encodings run as tasks on the pool and only read the two
// mapped files; the result arrives through the future. A file whose size is
// not the listed one any more is an error: it changed while the patch was
// made.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <string>

#include "expapply/Format.h"
#include "expapply/create/TaskPool.h"

namespace expapply {

struct PayloadSettings {
  int level = 19;
  uint64_t suffixArrayLimit = 0;
  Method method = Method::kNone;  // kNone: the smallest; else this one where it fits
  // Once set, encodings not yet started are skipped: the patch is given up.
  const std::atomic<bool>* cancel = nullptr;
};

// A new file and the old one it derives from (none when `base` is empty),
// with the sizes they were listed with.
struct PayloadInput {
  std::filesystem::path target;
  uint64_t targetSize = 0;
  std::filesystem::path base;
  uint64_t baseSize = 0;
};

struct Payload {
  Method method = Method::kNone;
  std::string bytes;
  std::string error;  // empty when a payload was made
};

// Posts the encodings of the file; its files are mapped once the first of
// them starts. `onDone` (any thread) is told once the payload is chosen.
std::future<Payload> choosePayload(const PayloadInput& input, const PayloadSettings& settings, TaskPool& pool,
                                   std::function<void()> onDone);

}  // namespace expapply
