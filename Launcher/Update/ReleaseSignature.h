// Detached Ed25519 signatures of update manifests. A signature covers the
// manifest's exact bytes together with what the launcher is (the brand's
// client id and environment), the URL path the manifest is served at and the
// time it was signed: the client and environment tie it to one brand's
// channel, so that a build signed with the same key for another channel (a
// QA folder on the same CDN) is not taken; the path ties it to one
// manifest, so it cannot be moved to another component's; the time lets the
// launcher refuse an older release that is served again.
//
// The signature file lies beside the manifest as "<manifest>.sig":
//   launcher-release-signature 2
//   client VANTORI
//   environment live
//   path /prod/global/updates/quill/app/game/app_game.json
//   signed-at 1765800000
//   ed25519 <public key> <signature>
// Keys and signatures are Base64 of their raw bytes. One or two signature
// lines, so that a release can carry the signatures of an old and a new key
// while players move from one to the other. Every line signs the first five
// lines followed by the manifest's bytes.
//
// Format 1, the same without the client and environment lines, is still
// read, so that the publisher keeps its signing times in order, but never
// trusted: a signature that binds no channel is the one that could be moved.
//
// Thread-safety: stateless; every call uses its own OpenSSL objects.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace Launcher {

inline constexpr size_t kEd25519KeyBytes = 32;
inline constexpr size_t kEd25519SignatureBytes = 64;

// How far ahead of the player's clock a signing time may be. A release signed
// further ahead is refused, and an accepted time that far ahead is
// forgotten, so that one release from the far future cannot freeze every
// later honest release out.
inline constexpr uint64_t kSigningTimeToleranceSeconds = 24 * 60 * 60;

// The path a signature names, as the server resolves the request: the
// manifest's URL path without its query or fragment, with one leading slash,
// runs of slashes as one, "." and ".." segments removed, and the
// percent-escapes of unreserved characters decoded (the others' hex digits
// in upper case). Two spellings of one served file give the same path.
std::string signedManifestPath(std::string_view manifestPath);

// Where a manifest's signature is served: ".sig" after the path, the query
// kept, so that it passes the same caches as the manifest; a fragment is
// not part of a request and is dropped.
std::string signatureUrl(std::string_view manifestUrl);

// What a release is signed for: the brand's client id as the brand document
// spells it, and its environment by its canonical name ("live", "uat",
// "test" or "dr"). Both are compared exactly.
struct ReleaseBinding {
  std::string clientId;
  std::string environment;
};

// Why `binding` cannot go into a signature (an empty value, or a control
// character in one); empty when it can.
std::string bindingProblem(const ReleaseBinding& binding);

// The lines every signature of a release covers, ahead of the manifest, in
// the current format.
std::string signatureHeader(const ReleaseBinding& binding, std::string_view path, uint64_t signedAt);

// One signature line; the key and the signature as raw bytes.
std::string signatureLine(std::string_view publicKey, std::string_view signature);

struct SignatureFile {
  struct Entry {
    std::string publicKey;  // raw bytes
    std::string signature;  // raw bytes
  };
  int format = 0;
  ReleaseBinding binding;  // empty in format 1
  std::string path;
  uint64_t signedAt = 0;
  std::vector<Entry> entries;
};

// False for anything that is not a signature file of either format.
bool parseSignatureFile(std::string_view text, SignatureFile& out);

// A Base64 text of a 32-byte public key as raw bytes; empty when it is not one.
std::string decodePublicKey(std::string_view text);

struct ReleaseCheck {
  bool trusted = false;
  uint64_t signedAt = 0;
  std::string reason;  // why it is not trusted
};

// Whether one of `trustedKeys` (Base64) signed `manifest` for `launcher`'s
// client and environment as served at `manifestPath` (compared as
// signedManifestPath spells both). A format 1 signature is not trusted.
ReleaseCheck checkRelease(std::string_view manifest, std::string_view signatureText, std::string_view manifestPath,
                          const ReleaseBinding& launcher, std::span<const char* const> trustedKeys);

}  // namespace Launcher
