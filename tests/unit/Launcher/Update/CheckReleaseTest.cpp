// Signatures as the launcher checks them against what it is: a signature
// counts only when a trusted key made it for this brand's client and
// environment, in the format that names them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "Launcher/Update/ReleaseSignature.h"
#include "Signing.h"

using namespace Launcher;

namespace {

// Signature headers as a publisher of another channel, or an attacker with
// such a signature in hand, could serve them: only a signature made for
// this launcher's client and environment, in the format that names them,
// is trusted.
TEST(CheckRelease, TrustsOnlyWhatWasSignedForThisBrand) {
  const std::filesystem::path keys = TEST_KEYS_DIR;
  publish::SigningKey key;
  ASSERT_EQ(publish::loadSigningKey(keys / "old" / "release.pem", key), "");
  std::string publicKey;
  std::getline(std::ifstream(keys / "old" / "release.pub"), publicKey);
  const char* const trusted[] = {publicKey.c_str()};
  const ReleaseBinding self{"VANTORI", "live"};
  const std::string manifest = "{\"type\": \"zip\"}\n";
  const std::string path = "/a/app_game.json";
  const auto header = [&](const ReleaseBinding& binding) { return signatureHeader(binding, path, 1'800'000'000); };
  const auto replaced = [](std::string text, const std::string& from, const std::string& to) {
    return text.replace(text.find(from), from.size(), to);
  };

  const struct {
    const char* what;
    std::string signature;
    const char* reason;  // null: trusted
  } cases[] = {
      {"this brand", publish::signatureText(header(self), manifest, {key}), nullptr},
      {"another environment", publish::signatureText(header({"VANTORI", "uat"}), manifest, {key}),
       "the signature is for client VANTORI, environment uat, not client VANTORI, environment live"},
      {"another client", publish::signatureText(header({"HALVEXDEMO", "live"}), manifest, {key}),
       "the signature is for client HALVEXDEMO, environment live, not client VANTORI, environment live"},
      {"the environment in another case", publish::signatureText(header({"VANTORI", "LIVE"}), manifest, {key}),
       "the signature is for client VANTORI, environment LIVE"},
      {"the client in another case", publish::signatureText(header({"vantori", "live"}), manifest, {key}),
       "the signature is for client vantori"},
      {"another channel's signature relabelled",
       replaced(publish::signatureText(header({"VANTORI", "uat"}), manifest, {key}), "environment uat",
                "environment live"),
       "the signature does not match the manifest"},
      {"format 1, genuine",
       publish::signatureText("launcher-release-signature 1\npath " + path + "\nsigned-at 1800000000\n", manifest,
                              {key}),
       "names no client or environment"},
      {"format 2 without a client line",
       publish::signatureText(replaced(header(self), "client VANTORI\n", ""), manifest, {key}),
       "the signature file is malformed"},
      {"an empty environment", publish::signatureText(header({"VANTORI", ""}), manifest, {key}),
       "the signature file is malformed"},
      {"a carriage return in the client", publish::signatureText(header({"VANTORI\r", "live"}), manifest, {key}),
       "the signature file is malformed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const ReleaseCheck check = checkRelease(manifest, c.signature, path, self, trusted);
    EXPECT_EQ(check.trusted, c.reason == nullptr) << check.reason;
    if (c.reason == nullptr) {
      EXPECT_EQ(check.signedAt, 1'800'000'000u);
    } else {
      EXPECT_NE(check.reason.find(c.reason), std::string::npos) << check.reason;
    }
  }
}

}  // namespace
