// The suffix-array delta of a new file against a base file: a list of
// controls (move in the base, add that many difference bytes, copy that many
// extra bytes), the byte differences new - base over the approximately
// matching stretches, and the new bytes that match nothing. Matching uses a
// suffix array of the base built by libdivsufsort. Pure; thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace expapply {

struct DeltaStreams {
  std::string control;  // varints per control: zigzag(seek), add, copy
  std::string diff;
  std::string extra;
};

// The base must be smaller than 2 GiB (the suffix array holds 32-bit indices).
DeltaStreams computeDelta(const uint8_t* base, size_t baseSize, const uint8_t* target, size_t targetSize);

}  // namespace expapply
