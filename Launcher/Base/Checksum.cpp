/*
 * Computes SHA-256 through OpenSSL's EVP interface, either piece by piece with Sha256Stream or in
 * one call for a file or a text. A stream takes any number of updates and then gives its digest
 * once, as hex or as a comparison; restart makes it usable again. A null context_ stands for a
 * failed library call, and later calls then report failure or an empty digest.
 */
#include "Launcher/Base/Checksum.h"

#include <openssl/evp.h>

#include <cstdio>
#include <vector>

#include "Util/File.h"

namespace Launcher {

Sha256Stream::Sha256Stream() : context_(EVP_MD_CTX_new(), &EVP_MD_CTX_free) {
  if (context_ && EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr) != 1) context_.reset();
}

Sha256Stream::~Sha256Stream() = default;

void Sha256Stream::restart() {
  finished_ = false;
  // A failure dropped the context, so a new one is made here; otherwise the existing one is
  // initialised again.
  if (!context_) context_.reset(EVP_MD_CTX_new());
  if (context_ && EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr) != 1) context_.reset();
}

bool Sha256Stream::update(const void* data, size_t size) {
  if (finished_) return false;
  if (context_ && EVP_DigestUpdate(context_.get(), data, size) != 1) context_.reset();
  return context_ != nullptr;
}

unsigned int Sha256Stream::finish(unsigned char* digest) {
  unsigned int length = 0;
  if (finished_ || !context_ || EVP_DigestFinal_ex(context_.get(), digest, &length) != 1) length = 0;
  // Set after a failure as well, so a second hexDigest gives empty text and a second matches gives
  // false.
  finished_ = true;
  return length;
}

namespace {
const char kHex[] = "0123456789abcdef";
}  // namespace

std::string Sha256Stream::hexDigest() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  const unsigned int length = finish(digest);
  std::string out;
  for (unsigned int i = 0; i < length; ++i) {
    // High half first: the byte 0x3f is written as "3" and then "f".
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 0xF];
  }
  return out;
}

bool Sha256Stream::matches(const std::string& hex) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  const unsigned int length = finish(digest);
  // The zero test is needed because an empty hex would otherwise match a failed digest: 0 equals 2
  // * 0 and the loop would compare nothing. A full digest has 32 bytes and needs 64 characters.
  if (length == 0 || hex.size() != 2 * length) return false;
  for (unsigned int i = 0; i < length; ++i)
    if (hex[2 * i] != kHex[digest[i] >> 4] || hex[2 * i + 1] != kHex[digest[i] & 0xF]) return false;
  return true;
}

std::string sha256File(const _Util::NativeString& path, const ChunkCallback& onChunk) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(_Util::openFile(path, "rb"), &std::fclose);
  if (!file) return {};
  Sha256Stream digest;
  std::vector<unsigned char> buffer(1 << 20);
  size_t read = 0;
  // Reads blocks of up to 1 MiB. An empty file skips the loop and still gets the digest of zero
  // bytes, not an empty text.
  while ((read = std::fread(buffer.data(), 1, buffer.size(), file.get())) > 0) {
    if (!digest.update(buffer.data(), read)) return {};
    if (onChunk && !onChunk(read)) return {};
  }
  // fread returns 0 at the end of the file and on a read error alike; without this test a partly
  // read file would get a digest that looks valid.
  if (std::ferror(file.get())) return {};
  return digest.hexDigest();
}

std::string sha256Text(std::string_view text) {
  Sha256Stream digest;
  digest.update(text.data(), text.size());
  return digest.hexDigest();
}

bool isSha256Text(const std::string& text) {
  if (text.size() != 64) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}

}  // namespace Launcher
