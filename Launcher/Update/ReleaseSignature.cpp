#include "Launcher/Update/ReleaseSignature.h"

#include <openssl/evp.h>

#include <charconv>
#include <memory>

#include "Launcher/Diagnostics/Cipher.h"

namespace Launcher {

namespace {

constexpr std::string_view kMagic = "launcher-release-signature 1";
constexpr std::string_view kPathTag = "path ";
constexpr std::string_view kTimeTag = "signed-at ";
constexpr std::string_view kAlgorithmTag = "ed25519 ";
// Two signature lines need well under this; more is not a signature file.
constexpr size_t kMaxSignatureFileBytes = 4096;
constexpr size_t kMaxEntries = 2;

// Base64 of exactly `bytes` raw bytes, in its one canonical spelling.
std::string decodeExact(std::string_view text, size_t bytes) {
  std::string raw = base64Decode(text);
  if (raw.size() != bytes || base64Encode(raw) != text) return {};
  return raw;
}

bool takeLine(std::string_view& text, std::string_view& line) {
  const size_t end = text.find('\n');
  if (end == std::string_view::npos) return false;
  line = text.substr(0, end);
  text.remove_prefix(end + 1);
  return true;
}

bool verifyEd25519(const std::string& publicKey, std::string_view message, const std::string& signature) {
  std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY*)> key(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(publicKey.data()),
                                  publicKey.size()),
      &EVP_PKEY_free);
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!key || !context) return false;
  // Ed25519 hashes the message itself: no digest is named.
  if (EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
  return EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                          reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

}  // namespace

std::string signedManifestPath(std::string_view manifestPath) {
  std::string path(manifestPath.substr(0, manifestPath.find('?')));
  if (path.empty() || path.front() != '/') path.insert(path.begin(), '/');
  return path;
}

std::string signatureUrl(std::string_view manifestUrl) {
  const size_t query = manifestUrl.find('?');
  std::string url(manifestUrl.substr(0, query));
  url += ".sig";
  if (query != std::string_view::npos) url += manifestUrl.substr(query);
  return url;
}

std::string signatureHeader(std::string_view path, uint64_t signedAt) {
  std::string header(kMagic);
  header += '\n';
  header += kPathTag;
  header += path;
  header += '\n';
  header += kTimeTag;
  header += std::to_string(signedAt);
  header += '\n';
  return header;
}

std::string signatureLine(std::string_view publicKey, std::string_view signature) {
  return std::string(kAlgorithmTag) + base64Encode(publicKey) + ' ' + base64Encode(signature) + '\n';
}

bool parseSignatureFile(std::string_view text, SignatureFile& out) {
  out = SignatureFile();
  if (text.size() > kMaxSignatureFileBytes) return false;
  std::string_view line;
  if (!takeLine(text, line) || line != kMagic) return false;
  if (!takeLine(text, line) || !line.starts_with(kPathTag)) return false;
  out.path = line.substr(kPathTag.size());
  if (out.path.empty() || out.path.front() != '/') return false;
  if (!takeLine(text, line) || !line.starts_with(kTimeTag)) return false;
  const std::string_view time = line.substr(kTimeTag.size());
  const auto [end, error] = std::from_chars(time.data(), time.data() + time.size(), out.signedAt);
  if (time.empty() || error != std::errc() || end != time.data() + time.size()) return false;
  while (!text.empty()) {
    if (out.entries.size() == kMaxEntries || !takeLine(text, line) || !line.starts_with(kAlgorithmTag)) return false;
    line.remove_prefix(kAlgorithmTag.size());
    const size_t space = line.find(' ');
    if (space == std::string_view::npos) return false;
    SignatureFile::Entry entry{decodeExact(line.substr(0, space), kEd25519KeyBytes),
                               decodeExact(line.substr(space + 1), kEd25519SignatureBytes)};
    if (entry.publicKey.empty() || entry.signature.empty()) return false;
    out.entries.push_back(std::move(entry));
  }
  return !out.entries.empty();
}

std::string decodePublicKey(std::string_view text) { return decodeExact(text, kEd25519KeyBytes); }

ReleaseCheck checkRelease(std::string_view manifest, std::string_view signatureText, std::string_view manifestPath,
                          std::span<const char* const> trustedKeys) {
  ReleaseCheck check;
  SignatureFile file;
  if (!parseSignatureFile(signatureText, file)) {
    check.reason = "the signature file is malformed";
    return check;
  }
  const std::string path = signedManifestPath(manifestPath);
  if (file.path != path) {
    check.reason = "the signature is for " + file.path;
    return check;
  }
  std::string message = signatureHeader(path, file.signedAt);
  message += manifest;
  bool trustedKeySigned = false;
  for (const SignatureFile::Entry& entry : file.entries) {
    for (const char* trusted : trustedKeys) {
      if (decodePublicKey(trusted) != entry.publicKey) continue;
      trustedKeySigned = true;
      if (verifyEd25519(entry.publicKey, message, entry.signature)) {
        check.trusted = true;
        check.signedAt = file.signedAt;
        return check;
      }
    }
  }
  check.reason = trustedKeySigned ? "the signature does not match the manifest" : "no trusted key signed it";
  return check;
}

}  // namespace Launcher
