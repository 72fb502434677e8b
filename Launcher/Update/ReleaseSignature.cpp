/*
 * Turns a signature file's text into a verdict on a manifest, and writes the same text format for
 * signing. checkRelease parses the file strictly, compares the client, the environment and the
 * path, and only then rebuilds the signed bytes with signatureHeader for OpenSSL to verify. Writer
 * and parser share the tags and the line order, so a change to either must be made in both.
 * Nothing is kept between calls.
 */
#include "Launcher/Update/ReleaseSignature.h"

#include <openssl/evp.h>

#include <charconv>
#include <memory>
#include <vector>

#include "Launcher/Diagnostics/Cipher.h"

namespace Launcher {

namespace {

constexpr std::string_view kUnboundMagic = "launcher-release-signature 1";
constexpr std::string_view kMagic = "launcher-release-signature 2";
// Each tag ends in its space, so takeValue's prefix test checks the separator too and leaves just
// the value.
constexpr std::string_view kClientTag = "client ";
constexpr std::string_view kEnvironmentTag = "environment ";
constexpr std::string_view kPathTag = "path ";
constexpr std::string_view kTimeTag = "signed-at ";
constexpr std::string_view kAlgorithmTag = "ed25519 ";
// Two signature lines need well under this; more is not a signature file.
constexpr size_t kMaxSignatureFileBytes = 4096;
constexpr size_t kMaxEntries = 2;

// Base64 of exactly `bytes` raw bytes, in its one canonical spelling.
std::string decodeExact(std::string_view text, size_t bytes) {
  std::string raw = base64Decode(text);
  // Encoding the bytes again refuses other spellings of the same key. 32 bytes fill 43 characters
  // and one "=", which leaves two spare bits in the last character that a lenient decoder could
  // ignore. Failure is an empty string, which no caller can mistake for 32 or 64 bytes.
  if (raw.size() != bytes || base64Encode(raw) != text) return {};
  return raw;
}

// A last line without its newline is refused, so a file cut short does not parse. A carriage
// return stays in the line and makes the comparison with the magic fail.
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
  // OpenSSL reports a mismatch as 0 and other errors possibly as negative values, so only exactly
  // 1 counts as verified.
  return EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                          reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

// The cast matters where char is signed: the bytes of a UTF-8 letter would be negative there, and
// so below 0x20.
bool hasControlCharacter(std::string_view text) {
  for (const char c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return true;
  return false;
}

// The line is consumed even when its tag is wrong, so a caller has to give up on false rather than
// try another tag. An empty value is accepted here and left to the caller to refuse.
bool takeValue(std::string_view& text, std::string_view tag, std::string& value) {
  std::string_view line;
  if (!takeLine(text, line) || !line.starts_with(tag)) return false;
  value = line.substr(tag.size());
  return true;
}

std::string describe(const ReleaseBinding& binding) {
  return "client " + binding.clientId + ", environment " + binding.environment;
}

constexpr char kUpperHex[] = "0123456789ABCDEF";

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool isUnreserved(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

}  // namespace

std::string signedManifestPath(std::string_view manifestPath) {
  const std::string_view raw = manifestPath.substr(0, manifestPath.find_first_of("?#"));
  // Escapes of unreserved characters are decoded first, so that "%2E%2E" is
  // a ".." segment as the server takes it; an escaped slash stays an escape.
  std::string decoded;
  for (size_t i = 0; i < raw.size(); ++i) {
    // A "%" without two hex digits after it is copied as it stands.
    if (raw[i] == '%' && i + 2 < raw.size() && hexValue(raw[i + 1]) >= 0 && hexValue(raw[i + 2]) >= 0) {
      const char c = static_cast<char>(hexValue(raw[i + 1]) * 16 + hexValue(raw[i + 2]));
      if (isUnreserved(c)) {
        decoded += c;
      } else {
        decoded += '%';
        decoded += kUpperHex[hexValue(raw[i + 1])];
        decoded += kUpperHex[hexValue(raw[i + 2])];
      }
      // The digits just handled are skipped, so escapes are decoded once: "%252E" stays "%252E"
      // and does not go on to become ".".
      i += 2;
    } else {
      decoded += raw[i];
    }
  }
  // These are views into `decoded`, which must not change from here on.
  std::vector<std::string_view> segments;
  // Whether the path names a folder: it ends with a slash, "." or "..".
  bool folder = true;
  std::string_view rest = decoded;
  while (!rest.empty()) {
    const size_t slash = rest.find('/');
    const std::string_view segment = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    // "/a/b/.." names the folder "/a/", while "/a//b" gives "/a/b" without a closing slash.
    folder = slash != std::string_view::npos || segment == "." || segment == "..";
    if (segment == "..") {
      // A ".." at the root has nothing to remove and is dropped.
      if (!segments.empty()) segments.pop_back();
    } else if (!segment.empty() && segment != ".") {
      segments.push_back(segment);
    }
  }
  std::string path;
  for (const std::string_view segment : segments) {
    path += '/';
    path += segment;
  }
  if (path.empty() || folder) path += '/';
  return path;
}

std::string signatureUrl(std::string_view manifestUrl) {
  // The fragment goes first, so that a "?" inside it is not taken for the start of a query.
  // "a.json?v=2#x" becomes "a.json.sig?v=2".
  manifestUrl = manifestUrl.substr(0, manifestUrl.find('#'));
  const size_t query = manifestUrl.find('?');
  std::string url(manifestUrl.substr(0, query));
  url += ".sig";
  if (query != std::string_view::npos) url += manifestUrl.substr(query);
  return url;
}

std::string bindingProblem(const ReleaseBinding& binding) {
  if (binding.clientId.empty()) return "no client id";
  if (binding.environment.empty()) return "no environment";
  // A newline in a value would end its header line early and let the rest pass for the next one.
  if (hasControlCharacter(binding.clientId) || hasControlCharacter(binding.environment))
    return "a control character in the client id or environment";
  return {};
}

// The result must match the signed bytes exactly, so the path goes in as given, neither normalised
// nor checked.
std::string signatureHeader(const ReleaseBinding& binding, std::string_view path, uint64_t signedAt) {
  std::string header(kMagic);
  header += '\n';
  header += kClientTag;
  header += binding.clientId;
  header += '\n';
  header += kEnvironmentTag;
  header += binding.environment;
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
  // Results of an earlier parse are cleared first. After a false return `out` may be partly filled
  // and is not to be used.
  out = SignatureFile();
  if (text.size() > kMaxSignatureFileBytes) return false;
  std::string_view line;
  if (!takeLine(text, line)) return false;
  if (line == kMagic) {
    out.format = 2;
    if (!takeValue(text, kClientTag, out.binding.clientId) ||
        !takeValue(text, kEnvironmentTag, out.binding.environment) || !bindingProblem(out.binding).empty())
      return false;
  } else if (line == kUnboundMagic) {
    out.format = 1;
  } else {
    return false;
  }
  if (!takeValue(text, kPathTag, out.path) || out.path.empty() || out.path.front() != '/') return false;
  std::string time;
  if (!takeValue(text, kTimeTag, time)) return false;
  const auto [end, error] = std::from_chars(time.data(), time.data() + time.size(), out.signedAt);
  // Signs, spaces, trailing characters and numbers beyond 64 bits all fail here. Leading zeros
  // parse, but signatureHeader writes the number without them, so a signature made over "007"
  // would not verify.
  if (time.empty() || error != std::errc() || end != time.data() + time.size()) return false;
  while (!text.empty()) {
    // The count is tested before reading, so a third line fails the whole file, as does a blank
    // line at the end.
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
                          const ReleaseBinding& launcher, std::span<const char* const> trustedKeys) {
  ReleaseCheck check;
  SignatureFile file;
  if (!parseSignatureFile(signatureText, file)) {
    check.reason = "the signature file is malformed";
    return check;
  }
  // Format 1 leaves the binding empty, so it is turned away before the comparison below, with a
  // reason of its own.
  if (file.format == 1) {
    check.reason = "the signature names no client or environment (format 1); sign the manifest again";
    return check;
  }
  if (file.binding.clientId != launcher.clientId || file.binding.environment != launcher.environment) {
    check.reason = "the signature is for " + describe(file.binding) + ", not " + describe(launcher);
    return check;
  }
  // Both sides are normalised, as either may spell the served path differently.
  if (signedManifestPath(file.path) != signedManifestPath(manifestPath)) {
    check.reason = "the signature is for " + file.path;
    return check;
  }
  // The header as it was signed, in the signer's spelling of the path.
  std::string message = signatureHeader(file.binding, file.path, file.signedAt);
  // The manifest follows the header's last newline directly, byte for byte; parsing and
  // reformatting it first would break the signature.
  message += manifest;
  bool trustedKeySigned = false;
  for (const SignatureFile::Entry& entry : file.entries) {
    for (const char* trusted : trustedKeys) {
      // A malformed key in the list decodes to empty and matches no entry, since the parser
      // refuses entries with empty keys.
      if (decodePublicKey(trusted) != entry.publicKey) continue;
      trustedKeySigned = true;
      // One good signature is enough. A failed one does not end the search, because the other line
      // may still verify.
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
