/*
 * Wraps OpenSSL's AES and Base64 functions for byte strings. Both AES directions share one routine
 * that checks the arguments, picks the cipher from mode and key length, and runs initialisation,
 * update and final step in that order. The Base64 functions correct the lengths OpenSSL reports
 * for terminators and padding.
 */
#include "Launcher/Diagnostics/Cipher.h"

#include "Launcher/Log/Log.h"

namespace Launcher {

namespace {

// The key length is in bytes. A mode other than CBC selects ECB here, so the caller has to reject
// unknown modes first.
const EVP_CIPHER* aesCipher(int mode, size_t keyLength) {
  switch (keyLength) {
    case 16: return mode == kAesCbc ? EVP_aes_128_cbc() : EVP_aes_128_ecb();
    case 24: return mode == kAesCbc ? EVP_aes_192_cbc() : EVP_aes_192_ecb();
    case 32: return mode == kAesCbc ? EVP_aes_256_cbc() : EVP_aes_256_ecb();
    default: return nullptr;
  }
}

bool aesRun(bool encrypt, int mode, std::string_view key, const uint8_t* iv, std::string_view input, uint8_t* output,
            size_t capacity, size_t& outputLength) {
  outputLength = 0;
  // OpenSSL takes lengths as int; the margin of 16 keeps the padded length within that range too.
  // A null iv is refused even for ECB, which does not use it.
  if (key.empty() || iv == nullptr || input.data() == nullptr || output == nullptr || input.empty() ||
      capacity < input.size() || input.size() > static_cast<size_t>(INT32_MAX - 16))
    return false;
  if (mode != kAesEcb && mode != kAesCbc) return false;
  const EVP_CIPHER* cipher = aesCipher(mode, key.size());
  if (cipher == nullptr) return false;

  _CipherContext context;
  if (!context) return false;
  const auto* keyBytes = reinterpret_cast<const unsigned char*>(key.data());
  // For CBC, iv must point to 16 readable bytes, one AES block. Padding stays at OpenSSL's
  // default, which is on.
  if (EVP_CipherInit_ex(context.get(), cipher, nullptr, keyBytes, iv, encrypt ? 1 : 0) != 1) return false;
  // Padding grows the cipher text to the next whole block; a smaller buffer
  // would be overrun.
  if (encrypt && capacity < (input.size() / 16 + 1) * 16) return false;
  int updated = 0;
  if (EVP_CipherUpdate(context.get(), output, &updated, reinterpret_cast<const unsigned char*>(input.data()),
                       static_cast<int>(input.size())) != 1 ||
      updated < 0)
    return false;
  // The final step continues where the update stopped. When enciphering it writes the padded last
  // block; when deciphering it checks the padding and releases the held-back bytes. If it fails,
  // outputLength stays 0 although output may already have been written to.
  int finished = 0;
  if (EVP_CipherFinal_ex(context.get(), output + updated, &finished) != 1 || finished < 0) return false;
  outputLength = static_cast<size_t>(updated) + static_cast<size_t>(finished);
  return true;
}

}  // namespace

// A whole padding block is added when the input already fills its blocks: 15 bytes need a capacity
// of 16, but 16 bytes need 32.
bool aesEncrypt(int mode, std::string_view key, const uint8_t* iv, std::string_view input, uint8_t* output,
                size_t capacity, size_t& outputLength) {
  return aesRun(true, mode, key, iv, input, output, capacity, outputLength);
}

bool aesDecrypt(int mode, std::string_view key, const uint8_t* iv, std::string_view input, uint8_t* output,
                size_t capacity, size_t& outputLength) {
  return aesRun(false, mode, key, iv, input, output, capacity, outputLength);
}

std::string base64Encode(std::string_view bytes) {
  // Every started group of three bytes becomes four characters, so 4 bytes give (4 + 2) / 3 * 4 =
  // 8. The buffer has one more place because EVP_EncodeBlock also writes a terminator, which the
  // resize below removes.
  const size_t predicted = (bytes.size() + 2) / 3 * 4;
  std::string text(predicted + 1, '\0');
  const int produced =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                      reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  if (produced < 0 || static_cast<size_t>(produced) != predicted)
    Log("Whoops, encode predicted %d but we got %d", static_cast<int>(predicted), produced);
  text.resize(predicted);
  return text;
}

std::string base64Decode(std::string_view text) {
  if (text.empty()) return {};
  // EVP_DecodeBlock writes whole groups of three bytes, padding included.
  std::string bytes(text.size() * 3 / 4 + 3, '\0');
  const int decoded =
      EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                      reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (decoded <= 0) return {};
  size_t length = static_cast<size_t>(decoded);
  // The decoded count includes a zero byte for each padding character. "TQ==" is reported as 3
  // bytes, and its two equals signs reduce that to the single byte "M".
  for (auto it = text.rbegin(); it != text.rend() && *it == '=' && length > 0; ++it) --length;
  if (length == 0) return {};
  bytes.resize(length);
  return bytes;
}

}  // namespace Launcher
