// The light scrambling of cached documents and telemetry batches: a two-byte
// marker (the constant, then 0x01) followed by every byte XORed with the
// constant. It keeps casual readers out; it is not encryption. Stateless.
#pragma once

#include <string>
#include <string_view>

namespace Launcher {

inline constexpr unsigned char kScrambleConstant = 0x5A;

std::string scramble(std::string_view text);

// Reverses scramble; text without the marker is returned as it is.
std::string unscramble(std::string_view bytes);

}  // namespace Launcher
