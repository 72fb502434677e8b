// Little-endian integers in byte buffers, as zip headers and the download
// cache's records store them. Stateless; thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace _Util {

// The `size`-byte little-endian unsigned integer at `offset` of `bytes`; the
// caller makes sure those bytes are there.
inline uint64_t readLittleEndian(std::string_view bytes, size_t offset, size_t size) {
  uint64_t value = 0;
  for (size_t i = size; i-- > 0;) value = (value << 8) | static_cast<unsigned char>(bytes[offset + i]);
  return value;
}

// Appends the low `size` bytes of `value`, least significant first.
inline void appendLittleEndian(std::string& out, uint64_t value, size_t size) {
  for (size_t i = 0; i < size; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

}  // namespace _Util
