// Signed releases: a launcher built with trusted release keys installs what
// one of them signed, as served at its own path and not older than what it
// took before, and nothing else.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <rapidjson/document.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "Launcher/Update/ReleaseSignature.h"
#include "Signing.h"
#include "tests/e2e/EndToEndFixture.h"

namespace fs = std::filesystem;
using testing_support::EndToEnd;
using testing_support::manifestPath;
using testing_support::readFile;

namespace {

const fs::path kKeys = TEST_KEYS_DIR;
const std::string kOldKey = (kKeys / "old" / "release.pem").string();
const std::string kNewKey = (kKeys / "new" / "release.pem").string();
// The brand the test launchers are built for.
const Launcher::ReleaseBinding kThisBrand{"VANTORI", "live"};

void write(const fs::path& file, const std::string& text) { std::ofstream(file, std::ios::binary) << text; }

void flipOneByte(const fs::path& file, size_t at) {
  std::string bytes = readFile(file);
  ASSERT_LT(at, bytes.size()) << file;
  bytes[at] ^= 0x01;
  write(file, bytes);
}

enum class Tamper {
  ManifestByteChanged,
  UntrustedKey,
  AnotherComponentsManifest,
  NoSignature,
  PackageWithoutChecksum,
  OlderReplayed,
  PackageChanged,
  SignedFarAhead,
  AnotherEnvironment,
  AnotherClient,
  UnboundFormat,
};

struct Case {
  const char* name;
  Tamper tamper;
  const char* fatal;   // the run's result
  const char* reason;  // in the log line that says why
  const char* check;   // the check command's result
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class SignedRelease : public EndToEnd {
 protected:
  void SetUp() override {
    EndToEnd::SetUp();
    useLauncher(LAUNCHER_ROTATING_KEYS_EXE);
  }

  // Beside, then renamed over: the launcher that just ran may still be mapped
  // for a moment after it was reaped, and its file cannot be written then
  // ("Text file busy").
  void useLauncher(const char* exe) {
    const fs::path placed = install() / "launcher.exe";
    fs::copy_file(exe, placed.string() + ".new", fs::copy_options::overwrite_existing);
    fs::rename(placed.string() + ".new", placed);
  }

  fs::path manifestFile(const std::string& name) const { return cdnRoot().string() + manifestPath(name); }
  fs::path signatureFile(const std::string& name) const { return manifestFile(name).string() + ".sig"; }

  // `keys`, and what the signature is for (--brand ...) when not this brand.
  void sign(const std::string& name, const std::vector<std::string>& keys) {
    std::vector<std::string> argv = {PUBLISH_EXE, "sign", manifestFile(name).string()};
    argv.insert(argv.end(), keys.begin(), keys.end());
    argv.insert(argv.end(), {"--manifest-path", manifestPath(name)});
    run(argv);
  }

  // The component folders and version records; the run's own bookkeeping
  // (server list cache, temporary files) may change.
  testing_support::Tree installed() const {
    testing_support::Tree out;
    for (const auto& [name, content] : testing_support::tree(install()))
      if (!name.starts_with("storage/") || name.ends_with("_version.json")) out[name] = content;
    return out;
  }

  static std::string fatalError(const testing_support::ProcessResult& result) {
    const std::string marker = "Fatal error ";
    const size_t at = result.err.find(marker);
    if (at == std::string::npos) return "none";
    const size_t start = at + marker.size();
    return result.err.substr(start, result.err.find('\n', start) - start);
  }

  // The overall result of the update-check command.
  std::string checkResult() {
    const auto result =
        testing_support::runProgram({(install() / "launcher.exe").string(), "checkUpdateAppGame"}, launchEnvironment());
    rapidjson::Document output;
    output.Parse(result.out.c_str());
    if (!output.IsObject() || !output.HasMember("result") || !output["result"].IsString())
      return "unreadable: " + result.out;
    return output["result"].GetString();
  }

  void installSucceeds() {
    const auto result = launch();
    EXPECT_EQ(result.exitCode, 2) << result.err;
    EXPECT_EQ(fatalError(result), "none") << result.err;
  }

  void apply(Tamper tamper);

  std::string savedManifest_;
  std::string savedSignature_;
};

void SignedRelease::apply(Tamper tamper) {
  const fs::path game = manifestFile("app_game");
  switch (tamper) {
    case Tamper::ManifestByteChanged:
      flipOneByte(game, readFile(game).find("\"1.1\"") + 3);
      break;
    case Tamper::UntrustedKey: {
      const fs::path stranger = scratch() / "stranger";
      run({PUBLISH_EXE, "keygen", stranger.string()});
      EXPECT_EQ(fs::status(stranger / "release.pem").permissions(), fs::perms::owner_read | fs::perms::owner_write);
      sign("app_game", {(stranger / "release.pem").string()});
      break;
    }
    case Tamper::AnotherComponentsManifest:
      fs::copy_file(manifestFile("app_components"), game, fs::copy_options::overwrite_existing);
      fs::copy_file(signatureFile("app_components"), signatureFile("app_game"), fs::copy_options::overwrite_existing);
      break;
    case Tamper::NoSignature:
      fs::remove(signatureFile("app_game"));
      break;
    case Tamper::PackageWithoutChecksum: {
      // launcher-publish refuses to sign this; a careless hand might not.
      rapidjson::Document manifest;
      manifest.Parse(readFile(game).c_str());
      ASSERT_TRUE(manifest["update"]["from"].HasMember("1.0"));
      manifest["update"]["from"]["1.0"].RemoveMember("checksum");
      rapidjson::StringBuffer text;
      rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(text);
      manifest.Accept(writer);
      write(game, text.GetString());
      Launcher::SignatureFile previous;
      ASSERT_TRUE(Launcher::parseSignatureFile(readFile(signatureFile("app_game")), previous));
      publish::SigningKey key;
      ASSERT_EQ(publish::loadSigningKey(kOldKey, key), "");
      write(signatureFile("app_game"),
            publish::signatureText(Launcher::signatureHeader(previous.binding, manifestPath("app_game"),
                                                             previous.signedAt + 1),
                                   text.GetString(), {key}));
      break;
    }
    case Tamper::OlderReplayed:
      installSucceeds();
      EXPECT_EQ(version(install() / "Game" / "app_game_version.json"), "1.1");
      write(game, savedManifest_);
      write(signatureFile("app_game"), savedSignature_);
      break;
    case Tamper::SignedFarAhead: {
      // A genuine signature, made on a machine whose clock ran years ahead.
      publish::SigningKey key;
      ASSERT_EQ(publish::loadSigningKey(kOldKey, key), "");
      write(signatureFile("app_game"),
            publish::signatureText(Launcher::signatureHeader(kThisBrand, manifestPath("app_game"), 4'102'444'800),
                                   readFile(game), {key}));
      break;
    }
    case Tamper::AnotherEnvironment: {
      // The QA channel of this very brand, signed with the same key for the
      // same path, served where production launchers look.
      const fs::path qa = scratch() / "qa";
      fs::create_directories(qa);
      write(qa / "launcher_config.json",
            R"({"config": {"clientId": "VANTORI", "brandId": "VANTORI", "environment": "UAT"}})");
      sign("app_game", {kOldKey, "--brand", qa.string()});
      break;
    }
    case Tamper::AnotherClient:
      sign("app_game", {kOldKey, "--client-id", "HALVEXDEMO"});
      break;
    case Tamper::UnboundFormat: {
      // What signing wrote before signatures named a channel, made now with
      // the trusted key: a newer time, the right path, only no binding.
      Launcher::SignatureFile previous;
      ASSERT_TRUE(Launcher::parseSignatureFile(readFile(signatureFile("app_game")), previous));
      publish::SigningKey key;
      ASSERT_EQ(publish::loadSigningKey(kOldKey, key), "");
      const std::string header = "launcher-release-signature 1\npath " + manifestPath("app_game") +
                                 "\nsigned-at " + std::to_string(previous.signedAt + 1) + "\n";
      write(signatureFile("app_game"), publish::signatureText(header, readFile(game), {key}));
      break;
    }
    case Tamper::PackageChanged:
      // Same sizes, other bytes: only the checksums can tell.
      flipOneByte(game.parent_path() / "1.1" / "full.zip", 100);
      flipOneByte(game.parent_path() / "1.1" / "from-1.0.rtp", 100);
      break;
  }
}

class SignedReleaseRefusal : public SignedRelease, public testing::WithParamInterface<Case> {};

TEST_P(SignedReleaseRefusal, LeavesTheInstallationAsItWas) {
  const Case& c = GetParam();
  publishAll("1.0", {"--sign", kOldKey});
  installSucceeds();
  EXPECT_EQ(version(install() / "Game" / "app_game_version.json"), "1.0");
  savedManifest_ = readFile(manifestFile("app_game"));
  savedSignature_ = readFile(signatureFile("app_game"));
  publish("app_game", "1.1", {"--sign", kOldKey});
  apply(c.tamper);
  const auto before = installed();

  const auto result = launch();

  EXPECT_EQ(result.exitCode, 2);
  EXPECT_EQ(fatalError(result), c.fatal) << result.err;
  EXPECT_NE(readFile(logFile()).find(c.reason), std::string::npos) << c.reason;
  EXPECT_EQ(installed(), before);
  EXPECT_EQ(checkResult(), c.check);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SignedReleaseRefusal,
    testing::Values(
        Case{"ManifestByteChanged", Tamper::ManifestByteChanged, "FAIL_TO_LOAD_REMOTE_VERSION",
             "the signature does not match the manifest", "FAIL_TO_LOAD_REMOTE_VERSION"},
        Case{"UntrustedKey", Tamper::UntrustedKey, "FAIL_TO_LOAD_REMOTE_VERSION", "no trusted key signed it",
             "FAIL_TO_LOAD_REMOTE_VERSION"},
        Case{"AnotherComponentsManifest", Tamper::AnotherComponentsManifest, "FAIL_TO_LOAD_REMOTE_VERSION",
             "the signature is for /prod/global/updates/quill/app/components/app_components.json",
             "FAIL_TO_LOAD_REMOTE_VERSION"},
        Case{"NoSignature", Tamper::NoSignature, "FAIL_TO_LOAD_REMOTE_VERSION", "no signature served",
             "FAIL_TO_LOAD_REMOTE_VERSION"},
        Case{"PackageWithoutChecksum", Tamper::PackageWithoutChecksum, "FAIL_TO_LOAD_REMOTE_VERSION",
             "the patch from 1.0 has no checksum", "FAIL_TO_LOAD_REMOTE_VERSION"},
        Case{"OlderReplayed", Tamper::OlderReplayed, "FAIL_TO_LOAD_REMOTE_VERSION", "older than the accepted",
             "FAIL_TO_LOAD_REMOTE_VERSION"},
        Case{"PackageChanged", Tamper::PackageChanged, "FAIL_TO_DOWNLOAD", "checksum mismatch", "SUCCESS"},
        Case{"SignedFarAhead", Tamper::SignedFarAhead, "FAIL_TO_LOAD_REMOTE_VERSION",
             "ahead of this computer's clock", "FAIL_TO_LOAD_REMOTE_VERSION"},
        Case{"AnotherEnvironment", Tamper::AnotherEnvironment, "FAIL_TO_LOAD_REMOTE_VERSION",
             "the signature is for client VANTORI, environment uat, not client VANTORI, environment live",
             "FAIL_TO_LOAD_REMOTE_VERSION"},
        Case{"AnotherClient", Tamper::AnotherClient, "FAIL_TO_LOAD_REMOTE_VERSION",
             "the signature is for client HALVEXDEMO, environment live", "FAIL_TO_LOAD_REMOTE_VERSION"},
        Case{"UnboundFormat", Tamper::UnboundFormat, "FAIL_TO_LOAD_REMOTE_VERSION",
             "names no client or environment", "FAIL_TO_LOAD_REMOTE_VERSION"}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// The publisher moves to a new key: launchers that trust both take releases
// signed by either, then launchers that trust only the new key refuse what
// the old key alone signed.
TEST_F(SignedRelease, KeyRotation) {
  publishAll("1.0", {"--sign", kOldKey});
  installSucceeds();

  // While players move over, releases carry both signatures.
  publish("app_game", "1.1", {"--sign", kOldKey, "--sign", kNewKey});
  installSucceeds();
  EXPECT_EQ(version(install() / "Game" / "app_game_version.json"), "1.1");

  // Then the old key is retired: the new launcher trusts the new key only.
  for (const char* name : {"launcher", "app_loader", "app_components", "app_modules", "app_game"})
    sign(name, {kNewKey});
  useLauncher(LAUNCHER_NEW_KEY_EXE);
  const size_t mark = logLines();
  installSucceeds();
  EXPECT_TRUE(downloadsSince(mark).empty());

  sign("app_game", {kOldKey});
  const auto before = installed();
  const auto result = launch();
  EXPECT_EQ(fatalError(result), "FAIL_TO_LOAD_REMOTE_VERSION") << result.err;
  EXPECT_NE(readFile(logFile()).find("no trusted key signed it"), std::string::npos);
  EXPECT_EQ(installed(), before);
}

// A state file the launcher cannot read (a folder or a pipe where the file
// should be) reads as missing: the run and the check command end as they
// would without it, never abort and never wait on the pipe.
TEST_F(SignedRelease, UnreadableStateFilesReadAsMissing) {
  publishAll("1.0", {"--sign", kOldKey});
  installSucceeds();
  const fs::path config = install() / "storage" / ".config";
  const struct {
    const char* file;
    bool pipe;
    int exitCode;  // of the run
  } cases[] = {
      {"release_times.json", false, 2},
      {"release_times.json", true, 2},
      // Without the cached list the built-in one names no reachable host.
      {"url_config.json", false, 2},
      {"url_config.json", true, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.file) + (c.pipe ? " as a pipe" : " as a folder"));
    const fs::path saved = scratch() / c.file;
    fs::copy_file(config / c.file, saved, fs::copy_options::overwrite_existing);
    fs::remove(config / c.file);
    if (c.pipe) {
      ASSERT_EQ(::mkfifo((config / c.file).c_str(), 0600), 0);
    } else {
      fs::create_directory(config / c.file);
      std::ofstream(config / c.file / "inside") << "x";
    }
    const auto result = launch();
    EXPECT_EQ(result.exitCode, c.exitCode) << result.err;
    EXPECT_EQ(result.err.find("terminate called"), std::string::npos) << result.err;
    EXPECT_EQ(checkResult().find("unreadable"), std::string::npos);
    fs::remove_all(config / c.file);
    fs::copy_file(saved, config / c.file);
  }
  installSucceeds();
}

}  // namespace
