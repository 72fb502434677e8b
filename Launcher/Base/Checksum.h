// SHA-256 of files and byte streams, for checking downloaded packages and
// installed files against what the publisher recorded. The functions are
// stateless and thread-safe; a Sha256Stream belongs to one thread.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "Util/NativeString.h"

struct evp_md_ctx_st;

namespace Launcher {

// A digest computed over bytes handed in piece by piece.
class Sha256Stream {
 public:
  Sha256Stream();
  ~Sha256Stream();
  Sha256Stream(const Sha256Stream&) = delete;
  Sha256Stream& operator=(const Sha256Stream&) = delete;

  // Starts a new digest, as a new object would, without allocating one.
  void restart();
  // False once the library has failed; the digest is then empty.
  bool update(const void* data, size_t size);
  // Lower-case hex of everything handed in; empty after a failure. Ends
  // the digest: update fails until restart.
  std::string hexDigest();
  // Whether the digest is `hex` (lower case), without making a text of it;
  // ends the digest as hexDigest does.
  bool matches(const std::string& hex);

 private:
  // The raw digest into `digest` (EVP_MAX_MD_SIZE bytes); its length, 0 after a failure.
  unsigned int finish(unsigned char* digest);

  std::unique_ptr<evp_md_ctx_st, void (*)(evp_md_ctx_st*)> context_;
  bool finished_ = false;
};

// Told the size of each block read; false stops the reading.
using ChunkCallback = std::function<bool(size_t size)>;

// Lower-case hex SHA-256 of a file's bytes; empty when it cannot be read or
// `onChunk` stopped it.
std::string sha256File(const _Util::NativeString& path, const ChunkCallback& onChunk = nullptr);

// Lower-case hex SHA-256 of `text`.
std::string sha256Text(std::string_view text);

// Whether a manifest checksum is a SHA-256 digest (64 hex digits, any case).
bool isSha256Text(const std::string& text);

}  // namespace Launcher
