/*
 * Creates and loads Ed25519 keys and writes a detached signature file beside a manifest. Signing
 * first checks the manifest's checksums, the binding and the time of the signature being replaced,
 * then builds a header, signs header and manifest as one message with each key, and stores the
 * header followed by one line per key. Functions that report errors return an empty string on
 * success, while those that return keys or signatures use an empty string for failure, so callers
 * must not mix the two.
 */
#include "Signing.h"

#include <openssl/bio.h>
#include <openssl/pem.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <optional>
#include <system_error>

#include <rapidjson/document.h>

#include "Launcher/Base/Checksum.h"
#include "Launcher/Diagnostics/Cipher.h"
#include "Util/File.h"
#include "Util/JsonText.h"

namespace fs = std::filesystem;

namespace publish {

namespace {

using Bio = std::unique_ptr<BIO, int (*)(BIO*)>;
using DigestContext = std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)>;

// A file that did not open gives false through the stream's failbit. An empty file gives true with
// empty text, which loadSigningKey() tests for separately.
bool readText(const fs::path& file, std::string& text) {
  std::ifstream in(file, std::ios::binary);
  text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return in.good() || in.eof();
}

std::string rawPublicKey(EVP_PKEY* key) {
  std::string raw(Launcher::kEd25519KeyBytes, '\0');
  // Goes in as the room in the buffer and comes back as the number of bytes written.
  size_t length = raw.size();
  if (EVP_PKEY_get_raw_public_key(key, reinterpret_cast<unsigned char*>(raw.data()), &length) != 1) return {};
  raw.resize(length);
  return raw;
}

// OpenSSL signs Ed25519 in a single call, not in pieces, so the caller has to join the whole
// message first.
std::string sign(EVP_PKEY* key, std::string_view message) {
  DigestContext context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  std::string signature(Launcher::kEd25519SignatureBytes, '\0');
  size_t length = signature.size();
  // Ed25519 hashes the message itself: no digest is named.
  if (!context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key) != 1 ||
      EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                     reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1)
    return {};
  signature.resize(length);
  return signature;
}

// The signature covers the packages only through their checksums.
std::string uncheckedPackage(const std::string& text) {
  rapidjson::Document manifest;
  if (!_Util::parseJson(text.c_str(), manifest) || !manifest.IsObject() || !manifest.HasMember("update") ||
      !manifest["update"].IsObject())
    return "not a manifest";
  // The order of the tests matters: rapidjson asserts when a missing member is indexed or a value
  // is read as the wrong type.
  const auto hasChecksum = [](const rapidjson::Value& item) {
    return item.IsObject() && item.HasMember("checksum") && item["checksum"].IsString() &&
           Launcher::isSha256Text(item["checksum"].GetString());
  };
  const rapidjson::Value& update = manifest["update"];
  // The full package is required, while `from` and `index` may be absent, as in a first release
  // that has no patches.
  if (!update.HasMember("full") || !hasChecksum(update["full"])) return "the full package has no SHA-256 checksum";
  if (update.HasMember("from") && update["from"].IsObject())
    for (const auto& patch : update["from"].GetObject())
      if (!hasChecksum(patch.value))
        return std::string("the patch from ") + patch.name.GetString() + " has no SHA-256 checksum";
  if (update.HasMember("index") && update["index"].IsObject())
    for (const auto& index : update["index"].GetObject())
      if (!hasChecksum(index.value))
        return std::string("the file index of ") + index.name.GetString() + " has no SHA-256 checksum";
  return {};
}

// Now, but after the time of the signature being replaced. Empty, with
// `error`, when that would be further ahead of the clock than players take.
std::optional<uint64_t> signingTime(const fs::path& signatureFile, std::string& error) {
  const auto now = static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
  std::string old;
  Launcher::SignatureFile previous;
  // With no old signature, or one that cannot be read or parsed, there is no earlier time to stay
  // ahead of.
  if (!fs::exists(signatureFile) || !readText(signatureFile, old) || !Launcher::parseSignatureFile(old, previous))
    return now;
  if (previous.signedAt < now) return now;
  // The unsigned subtraction cannot wrap, as earlier times have returned already. The test is >=
  // because a second is added below: with a tolerance T, an old time of now + T - 1 yields now +
  // T, the furthest allowed, and now + T is refused.
  if (previous.signedAt - now >= Launcher::kSigningTimeToleranceSeconds) {
    error = "the signature being replaced was made at " + std::to_string(previous.signedAt) +
            ", too far ahead of this clock (" + std::to_string(now) +
            "): correct the clock, or remove the old signature to sign anew";
    return std::nullopt;
  }
  // With the clock at 1000, an old time of 990 gives 1000, 1000 gives 1001 and 1005 gives 1006.
  return previous.signedAt + 1;
}

}  // namespace

std::string generateKeyPair(const fs::path& dir) {
  const fs::path pem = dir / "release.pem";
  const fs::path pub = dir / "release.pub";
  std::error_code error;
  if (fs::exists(pem, error) || fs::exists(pub, error))
    return "a key pair already exists in " + dir.string() + "; it is never replaced";
  std::unique_ptr<EVP_PKEY_CTX, void (*)(EVP_PKEY_CTX*)> context(EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr),
                                                                 &EVP_PKEY_CTX_free);
  EVP_PKEY* made = nullptr;
  if (!context || EVP_PKEY_keygen_init(context.get()) != 1 || EVP_PKEY_keygen(context.get(), &made) != 1)
    return "cannot generate an Ed25519 key";
  // Takes ownership of the generated key, so every return from here on frees it.
  const SigningKey key(made, &EVP_PKEY_free);
  Bio bio(BIO_new(BIO_s_mem()), &BIO_free);
  // No cipher or passphrase is given, so the PEM text is unencrypted and the file's mode is what
  // protects it.
  if (!bio || PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
    return "cannot encode the private key";
  char* data = nullptr;
  // `data` points into the BIO's own memory, so `bio` has to live until the key is written.
  const long length = BIO_get_mem_data(bio.get(), &data);

  fs::create_directories(dir, error);
  if (error) return "cannot create " + dir.string() + ": " + error.message();
  // The file is owner-only before the key goes in; the atomic write keeps
  // the mode of the file it replaces.
  std::ofstream(pem).close();
  fs::permissions(pem, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace, error);
  std::string why;
  // A failed change of mode is tested first, so the key is not written to a file others might
  // read. The file is then removed, as a leftover release.pem would make the next run refuse.
  if (error || !_Util::writeFileAtomically(pem.native(), std::string_view(data, static_cast<size_t>(length)), &why)) {
    fs::remove(pem, error);
    return "cannot write " + pem.string() + ": " + (why.empty() ? error.message() : why);
  }
  if (!_Util::writeFileAtomically(pub.native(), Launcher::base64Encode(rawPublicKey(key.get())) + "\n", &why))
    return "cannot write " + pub.string() + ": " + why;
  return {};
}

std::string loadSigningKey(const fs::path& pem, SigningKey& key) {
  std::string text;
  if (!readText(pem, text) || text.empty()) return "cannot read " + pem.string();
  // The BIO reads from `text` without copying it; `text` is declared first and so outlives it.
  Bio bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())), &BIO_free);
  EVP_PKEY* read = bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr;
  // Assigned before the checks, so after an error `key` may be null or of another type; use it
  // only when the returned text is empty.
  key = SigningKey(read, &EVP_PKEY_free);
  if (!key || EVP_PKEY_id(key.get()) != EVP_PKEY_ED25519)
    return pem.string() + " is not an Ed25519 private key written by launcher-publish keygen";
  return {};
}

// The header is part of the signed message, so changing it invalidates the signatures just as
// changing the manifest does. Keys sign the same message independently and their lines follow the
// order of `keys`; with no keys the result is the header alone.
std::string signatureText(std::string_view header, std::string_view manifest, const std::vector<SigningKey>& keys) {
  std::string message(header);
  message += manifest;
  std::string text(header);
  for (const SigningKey& key : keys) {
    const std::string signature = sign(key.get(), message);
    // One key that fails voids the whole text, so a file signed by only some of the keys is never
    // returned.
    if (signature.empty()) return {};
    text += Launcher::signatureLine(rawPublicKey(key.get()), signature);
  }
  return text;
}

std::string signManifest(const std::string& text, const fs::path& manifestFile, const std::string& path,
                         const Launcher::ReleaseBinding& binding, const std::vector<SigningKey>& keys) {
  const std::string unchecked = uncheckedPackage(text);
  if (!unchecked.empty()) return "refusing to sign " + manifestFile.string() + ": " + unchecked;
  const std::string unbound = Launcher::bindingProblem(binding);
  if (!unbound.empty()) return "refusing to sign " + manifestFile.string() + " for a brand with " + unbound;
  // The suffix is appended, not swapped for the extension: manifest.json becomes
  // manifest.json.sig.
  const fs::path signatureFile = manifestFile.string() + ".sig";
  std::string timeError;
  // Has to run before the write below, since it reads the time from the signature file about to be
  // replaced.
  const std::optional<uint64_t> time = signingTime(signatureFile, timeError);
  if (!time) return "refusing to sign " + manifestFile.string() + ": " + timeError;
  // `text` must match the served manifest byte for byte, as it is signed as it stands and not in a
  // parsed form.
  const std::string signature =
      signatureText(Launcher::signatureHeader(binding, Launcher::signedManifestPath(path), *time), text, keys);
  if (signature.empty()) return "cannot sign " + manifestFile.string();
  std::string why;
  if (!_Util::writeFileAtomically(signatureFile.native(), signature, &why))
    return "cannot write " + signatureFile.string() + ": " + why;
  return {};
}

}  // namespace publish
