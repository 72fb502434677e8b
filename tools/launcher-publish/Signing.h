// The publisher's side of release signatures: Ed25519 key pairs, and the
// signature file written beside each manifest (the format is in
// Launcher/Update/ReleaseSignature.h).
//
// Thread-safety: stateless; a key may be used by one thread at a time.
#pragma once

#include <openssl/evp.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Launcher/Update/ReleaseSignature.h"

namespace publish {

using SigningKey = std::shared_ptr<EVP_PKEY>;

// Writes DIR/release.pem, the private key (PKCS#8 PEM, readable by its owner
// only), and DIR/release.pub, the public key line the build takes. Never
// replaces an existing key. Returns an error text, empty on success.
std::string generateKeyPair(const std::filesystem::path& dir);

// Reads a private key written by generateKeyPair; an error text on failure.
std::string loadSigningKey(const std::filesystem::path& pem, SigningKey& key);

// The signature file of `manifest` under `header` (the lines
// Launcher::signatureHeader makes), signed by every key; empty when a key
// cannot sign.
std::string signatureText(std::string_view header, std::string_view manifest, const std::vector<SigningKey>& keys);

// Writes `manifestFile`.sig for the manifest `text` (about to be written
// there, or already there) served at `path`, for the brand's `binding`.
// Refuses a manifest with a package that has no SHA-256 checksum. The
// signing time is now, and always later than that of the signature it
// replaces, so that launchers that saw the old one take the new one.
// Returns an error text, empty on success.
std::string signManifest(const std::string& text, const std::filesystem::path& manifestFile, const std::string& path,
                         const Launcher::ReleaseBinding& binding, const std::vector<SigningKey>& keys);

}  // namespace publish
