// SHA-256 over OpenSSL's EVP digest interface, fed in pieces. One object per
// computation; not thread-safe.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace expapply {

using Digest = std::array<uint8_t, 32>;

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(const void* data, size_t size);
  // The digest of everything fed since construction or the last final().
  Digest final();

 private:
  void* context_;
};

// Lower-case hex text of a digest, for listings and messages.
std::array<char, 65> toHex(const Digest& digest);

}  // namespace expapply
