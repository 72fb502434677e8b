/*
 * Computes SHA-256 through OpenSSL's EVP calls: a context is started, fed a file piece by piece or
 * a text at once, and finished into lower-case hex. A failure at any of these steps gives an empty
 * string, which isSha256Text rejects.
 */
#include "Launcher/Update/Checksum.h"

#include <openssl/evp.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "Util/File.h"

namespace Launcher {

namespace {

using Context = std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)>;

// Null when the context cannot be allocated or started; callers test for that before feeding it.
Context startSha256() {
  Context context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (context && EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) context.reset();
  return context;
}

std::string finishHex(EVP_MD_CTX* context) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context, digest, &length) != 1) return {};
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < length; ++i) {
    // High half first: 0xA7 becomes "a7".
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 0xF];
  }
  return out;
}

}  // namespace

std::string sha256File(const _Util::NativeString& path) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(_Util::openFile(path, "rb"), &std::fclose);
  if (!file) return {};
  const Context context = startSha256();
  if (!context) return {};
  std::vector<unsigned char> buffer(1 << 20);
  size_t read = 0;
  while ((read = std::fread(buffer.data(), 1, buffer.size(), file.get())) > 0)
    if (EVP_DigestUpdate(context.get(), buffer.data(), read) != 1) return {};
  // fread returns 0 at the end and on an error alike; without this test a partly read file would
  // get a digest.
  if (std::ferror(file.get())) return {};
  return finishHex(context.get());
}

std::string sha256Text(std::string_view text) {
  const Context context = startSha256();
  if (!context || EVP_DigestUpdate(context.get(), text.data(), text.size()) != 1) return {};
  return finishHex(context.get());
}

bool isSha256Text(const std::string& text) {
  if (text.size() != 64) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}

}  // namespace Launcher
