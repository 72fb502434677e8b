// AES (ECB and CBC, PKCS#7 padding) and standard Base64 over byte strings,
// both through OpenSSL. The device identifier is kept with these.
//
// Thread-safety: stateless; every call uses its own cipher context.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <openssl/evp.h>

#include "Util/SmartPtr.h"

namespace Launcher {

struct _FreeCipherContext {
  void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};

// Owns one OpenSSL cipher context, freed on destruction or reset.
class _CipherContext : public _Util::_TSmartPtrEX<EVP_CIPHER_CTX*, _FreeCipherContext> {
 public:
  _CipherContext() : _TSmartPtrEX(EVP_CIPHER_CTX_new()) {}
};

// Modes of aesEncrypt / aesDecrypt.
inline constexpr int kAesEcb = 0;
inline constexpr int kAesCbc = 1;

// Enciphers (or deciphers) `input` in one pass into `output`. The key length
// picks AES-128, -192 or -256. Fails on a missing argument, an empty input,
// a capacity below the input length, another key length or a cipher error
// (for example a wrong padding when deciphering). Callers give the input
// length + 16 as capacity.
bool aesEncrypt(int mode, std::string_view key, const uint8_t* iv, std::string_view input, uint8_t* output,
                size_t capacity, size_t& outputLength);
bool aesDecrypt(int mode, std::string_view key, const uint8_t* iv, std::string_view input, uint8_t* output,
                size_t capacity, size_t& outputLength);

// RFC 4648 alphabet with "=" padding and no line breaks.
std::string base64Encode(std::string_view bytes);
// Empty for an empty input, a decoding error or padding alone.
std::string base64Decode(std::string_view text);

}  // namespace Launcher
