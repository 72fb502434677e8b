// Deflate in pieces that can be made at once and joined: each piece is a
// run of raw deflate blocks that may refer back into the 32 KiB before it
// (its dictionary) and ends on a byte boundary, the last one with the
// stream's final block, as pigz does. Pieces cut at the same places give the
// same bytes, whoever makes them and in whatever order.
//
// Stateless; thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace publish {

// The most history deflate can refer to.
inline constexpr size_t kDeflateWindow = 32 * 1024;

// `data` deflated at `level` after `dictionary` (at most kDeflateWindow of
// the bytes just before it); empty on failure.
std::optional<std::string> deflatePiece(std::string_view dictionary, std::string_view data, bool last, int level);

}  // namespace publish
