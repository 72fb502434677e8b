// zstd compression of payloads in the forms the reader decodes: one frame
// per stream with its checksum and a window of at most kStreamWindowLog, or
// one frame with the base file as prefix and long-distance matching.
// Stateless; thread-safe. Failures come back as an empty optional.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace expapply {

std::optional<std::string> compressStream(std::string_view data, int level);

std::optional<std::string> compressWithPrefix(std::string_view base, std::string_view target, int level);

// A kDelta payload: the stream lengths, then the three compressed streams.
std::optional<std::string> encodeDelta(std::string_view base, std::string_view target, int level);

}  // namespace expapply
