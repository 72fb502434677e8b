/*
 * Keeps one OpenSSL digest context that the constructor sets up, update feeds and final reads and
 * restarts, so one object can compute several digests in turn. toHex turns a digest into text.
 */
#include "expapply/Sha256.h"

#include <openssl/evp.h>

#include <new>

namespace expapply {

namespace {

EVP_MD_CTX* asContext(void* context) { return static_cast<EVP_MD_CTX*>(context); }

}  // namespace

Sha256::Sha256() : context_(EVP_MD_CTX_new()) {
  if (context_ == nullptr || EVP_DigestInit_ex(asContext(context_), EVP_sha256(), nullptr) != 1) throw std::bad_alloc();
}

Sha256::~Sha256() { EVP_MD_CTX_free(asContext(context_)); }

void Sha256::update(const void* data, size_t size) {
  if (size > 0) EVP_DigestUpdate(asContext(context_), data, size);
}

Digest Sha256::final() {
  Digest digest{};
  unsigned int length = 0;
  EVP_DigestFinal_ex(asContext(context_), digest.data(), &length);
  // Restarts the context, so the next update begins a new digest.
  EVP_DigestInit_ex(asContext(context_), EVP_sha256(), nullptr);
  return digest;
}

std::array<char, 65> toHex(const Digest& digest) {
  static const char kDigits[] = "0123456789abcdef";
  // Holds 64 digits and a terminating zero.
  std::array<char, 65> text{};
  for (size_t i = 0; i < digest.size(); ++i) {
    text[2 * i] = kDigits[digest[i] >> 4];
    text[2 * i + 1] = kDigits[digest[i] & 15];
  }
  return text;
}

}  // namespace expapply
