#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#include <sys/statvfs.h>
#endif

#include <fstream>
#include <regex>

#include "Launcher/Diagnostics/Cipher.h"
#include "Launcher/Diagnostics/Identity.h"
#include "Launcher/Diagnostics/LogReporter.h"
#include "Launcher/Diagnostics/RegEditor.h"
#include "Launcher/Diagnostics/RegistryStore.h"
#include "tests/support/LogCapture.h"
#include "tests/support/QueuedEvents.h"
#include "tests/support/TestSupport.h"

using namespace Launcher;
using testing_support::ScopedEnv;
using testing_support::TempDir;

namespace {

const std::regex kUUIDText("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");

std::string fromHex(std::string_view hex) {
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return bytes;
}

std::string toHex(std::string_view bytes) {
  static const char* digits = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : bytes) {
    hex += digits[c >> 4];
    hex += digits[c & 15];
  }
  return hex;
}

// Expected cipher texts from the openssl command line tool (NIST SP 800-38A
// keys and plain text; the first block is the published answer).
TEST(Aes, KnownAnswersAndRoundTrip) {
  const struct {
    int mode;
    const char* key;
    std::string plain;
    const char* cipher;
  } cases[] = {
      {kAesEcb, "2b7e151628aed2a6abf7158809cf4f3c", fromHex("6bc1bee22e409f96e93d7e117393172a"),
       "3ad77bb40d7a3660a89ecaf32466ef97a254be88e037ddd9d79fb6411c3f9df8"},
      {kAesEcb, "8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b", fromHex("6bc1bee22e409f96e93d7e117393172a"),
       "bd334f1d6e45f25ff712a214571fa5ccdaa0af074bd8083c8a32d4fc563c55cc"},
      {kAesEcb, "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4",
       fromHex("6bc1bee22e409f96e93d7e117393172a"), "f3eed1bdb5d2a03c064b5a7e3db181f84c45dfb3b3b484ec35b0512dc8c1c4d6"},
      {kAesCbc, "2b7e151628aed2a6abf7158809cf4f3c", fromHex("6bc1bee22e409f96e93d7e117393172a"),
       "7649abac8119b246cee98e9b12e9197d8964e0b149c10b7b682e6e39aaeb731c"},
      {kAesCbc, "2b7e151628aed2a6abf7158809cf4f3c", "3f2504e0-4f89-41d3-9a0c-0305e82c3301",
       "8b56a8d855eea75900626af71d55cb073431af6dea398a4517b7a3573df2de64"
       "0d31f9dc20eca4b9fda3604e8bf2db91"},
  };
  const std::string iv = fromHex("000102030405060708090a0b0c0d0e0f");
  const auto* ivBytes = reinterpret_cast<const uint8_t*>(iv.data());
  for (const auto& c : cases) {
    const std::string key = fromHex(c.key);
    std::vector<uint8_t> out(c.plain.size() + 16);
    size_t length = 0;
    ASSERT_TRUE(aesEncrypt(c.mode, key, ivBytes, c.plain, out.data(), out.size(), length)) << c.cipher;
    const std::string cipher(reinterpret_cast<const char*>(out.data()), length);
    EXPECT_EQ(toHex(cipher), c.cipher);

    std::vector<uint8_t> back(cipher.size() + 16);
    ASSERT_TRUE(aesDecrypt(c.mode, key, ivBytes, cipher, back.data(), back.size(), length)) << c.cipher;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(back.data()), length), c.plain);
  }
}

TEST(Aes, RefusesBadArgumentsAndWrongKeys) {
  const std::string key16(16, 'k'), iv(16, 'i'), input(16, 'p');
  const auto* ivBytes = reinterpret_cast<const uint8_t*>(iv.data());
  uint8_t out[64];
  size_t length = 0;
  const struct {
    const char* what;
    int mode;
    std::string key;
    const uint8_t* iv;
    std::string input;
    uint8_t* output;
    size_t capacity;
  } cases[] = {
      {"empty key", kAesCbc, "", ivBytes, input, out, sizeof(out)},
      {"15-byte key", kAesCbc, std::string(15, 'k'), ivBytes, input, out, sizeof(out)},
      {"no vector", kAesCbc, key16, nullptr, input, out, sizeof(out)},
      {"empty input", kAesCbc, key16, ivBytes, "", out, sizeof(out)},
      {"no output", kAesCbc, key16, ivBytes, input, nullptr, sizeof(out)},
      {"capacity below input", kAesCbc, key16, ivBytes, input, out, 15},
      {"no room for padding", kAesCbc, key16, ivBytes, input, out, 16},
      {"unknown mode", 2, key16, ivBytes, input, out, sizeof(out)},
  };
  for (const auto& c : cases)
    EXPECT_FALSE(aesEncrypt(c.mode, c.key, c.iv, c.input, c.output, c.capacity, length)) << c.what;

  ASSERT_TRUE(aesEncrypt(kAesCbc, key16, ivBytes, input, out, sizeof(out), length));
  const std::string cipher(reinterpret_cast<const char*>(out), length);
  uint8_t back[64];
  EXPECT_FALSE(aesDecrypt(kAesCbc, std::string(16, 'K'), ivBytes, cipher, back, sizeof(back), length))
      << "the padding check catches this wrong key";
  EXPECT_FALSE(aesDecrypt(kAesCbc, key16, ivBytes, cipher.substr(0, 20), back, sizeof(back), length))
      << "not whole blocks";
}

TEST(Base64, Rfc4648VectorsAndBadInput) {
  const std::pair<std::string, std::string> vectors[] = {
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {std::string("\0\xff\0", 3), "AP8A"},
  };
  for (const auto& [bytes, text] : vectors) {
    EXPECT_EQ(base64Encode(bytes), text);
    EXPECT_EQ(base64Decode(text), bytes) << text;
  }
  EXPECT_EQ(base64Encode(""), "");
  for (const char* bad : {"", "====", "Zm9v!", "Zg=", "Zm9"}) EXPECT_EQ(base64Decode(bad), "") << bad;

  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  EXPECT_EQ(base64Decode(base64Encode(all)), all);
}

TEST(DeviceKey, NibbleRuleWithoutValidation) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "00000000000000000000000000000000"},
      {"abcdefABCDEF", "abcdefabcdef00000000000000000000"},
      // Odd length: the last character stands alone in the high nibble.
      {"abc", "abc00000000000000000000000000000"},
      // Letters past f and punctuation wrap modulo 256.
      {"Hw3Tb0-1234", "303db0d1234000000000000000000000"},
      {"gg", "10000000000000000000000000000000"},
      // Only the first 16 bytes count.
      {"00112233445566778899aabbccddeeff0123", "00112233445566778899aabbccddeeff"},
  };
  for (const auto& [text, key] : cases) EXPECT_EQ(toHex(deviceKeyFromText(text)), key) << text;
  EXPECT_EQ(deviceKey().size(), 16u);
  EXPECT_EQ(deviceKey(), deviceKeyForVolume(volumeSerialText()));
}

TEST(VolumeSerial, HighAndLowHalvesWithoutLeadingZeros) {
  const std::pair<uint32_t, const char*> cases[] = {
      {0x00AB0C0D, "AB-C0D"}, {0x00001234, "0-1234"}, {0xFFFF0000, "FFFF-0"}, {0, "0-0"}, {0x1A2B0C3D, "1A2B-C3D"},
  };
  for (const auto& [serial, text] : cases) EXPECT_EQ(formatVolumeSerial(serial), text);

#ifndef _WIN32
  // On POSIX the system volume is the root file system.
  struct statvfs root;
  ASSERT_EQ(::statvfs("/", &root), 0);
  EXPECT_EQ(volumeSerialText(), formatVolumeSerial(static_cast<uint32_t>(root.f_fsid)));
#endif
}

TEST(Identifiers, FreshUUIDAndPUIDForms) {
  const std::string first = newUUIDText(), second = newUUIDText();
  EXPECT_TRUE(std::regex_match(first, kUUIDText)) << first;
  EXPECT_NE(first, second);

  const std::string puid = newPUID();
  ASSERT_EQ(puid.size(), 24u);
  EXPECT_EQ(puid.substr(22), "==");
  const std::string bytes = base64Decode(puid);
  ASSERT_EQ(bytes.size(), 16u);
#ifdef _WIN32
  // The GUID structure's bytes: its third field, which carries the version
  // in its high nibble, is stored little-endian.
  const size_t versionByte = 7;
#else
  const size_t versionByte = 6;
#endif
  EXPECT_EQ(static_cast<uint8_t>(bytes[versionByte]) >> 4, 4) << "the bytes of a version 4 UUID";
  EXPECT_NE(newPUID(), puid);
}

// The ticket lives in the registry. On POSIX that is a store file in a
// folder of the test's own; on Windows it would be the user's real HKCU,
// which tests running at once share.
#ifndef _WIN32
class TicketTest : public testing::Test {
 protected:
  std::string ticket() const { return RegKeyRead(RegRoot::CURRENT_USER, kTicketKeyPath, kTicketValueName); }
  void writeTicket(const std::string& text) const {
    ASSERT_EQ(RegKeyWrite(RegRoot::CURRENT_USER, text.data(), static_cast<uint32_t>(text.size())), kRegOk);
  }
  ino_t storeInode() const {
    struct stat info {};
    return ::stat(registryStorePath().c_str(), &info) == 0 ? info.st_ino : 0;
  }

  TempDir home_;
  ScopedEnv env_{"XDG_CONFIG_HOME", home_.str()};
};

TEST_F(TicketTest, FirstRunStoresTicketSecondReadsItWithoutRewriting) {
  const std::string uuid = obtainDeviceUUID();
  ASSERT_TRUE(std::regex_match(uuid, kUUIDText)) << uuid;
  const std::string stored = ticket();
  EXPECT_EQ(stored.size(), 64u) << "48 cipher bytes in Base64, no terminating zero";
  EXPECT_TRUE(std::regex_match(stored, std::regex("[A-Za-z0-9+/]{64}"))) << "48 bytes need no padding";
  EXPECT_EQ(stored.find(uuid), std::string::npos);

  const ino_t inode = storeInode();
  EXPECT_EQ(obtainDeviceUUID(), uuid);
  EXPECT_EQ(storeInode(), inode) << "the store was rewritten";
  EXPECT_EQ(loadDeviceUUID(), uuid);
}

TEST_F(TicketTest, TicketsThatDoNotLoadAreReplaced) {
  const std::string uuid = "3f2504e0-4f89-41d3-9a0c-0305e82c3301";
  ASSERT_NE(volumeSerialText(), "DEAD-BEEF");
  // A foreign key deciphers with valid padding by chance (about 1 in 256),
  // and then reports its garbage; whether it does depends on this machine's
  // key, so only this device's tickets are held to an event count.
  enum Report { NONE, EVENT, MAYBE };
  const struct {
    const char* what;
    std::string ticket;
    Report report;
  } cases[] = {
      {"from another volume", encipherTicket(uuid, deviceKeyForVolume("DEAD-BEEF")), MAYBE},
      {"from another key", encipherTicket(uuid, deviceKeyFromText("0123456789abcdef0123456789abcdef")), MAYBE},
      {"nil UUID", encipherTicket("00000000-0000-0000-0000-000000000000", deviceKey()), NONE},
      {"not a UUID", encipherTicket("not a uuid!", deviceKey()), EVENT},
      {"not Base64", "@@@@", NONE},
  };
  for (const auto& c : cases) {
    writeTicket(c.ticket);
    QueuedEvents events;
    EXPECT_EQ(loadDeviceUUID(), std::nullopt) << c.what;
    const auto invalid = events.named("InvalidUUID");
    if (c.report == EVENT) {
      ASSERT_EQ(invalid.size(), 1u) << c.what;
      EXPECT_EQ(std::string(invalid[0]["LogClass"].GetString()), "error");
      EXPECT_EQ(std::string(invalid[0]["~"]["s@base64"].GetString()), c.ticket);
      EXPECT_EQ(std::string(invalid[0]["~"]["s@UUID"].GetString()), "not a uuid!");
    } else if (c.report == NONE) {
      EXPECT_TRUE(invalid.empty()) << c.what;
    }

    const std::string replacement = obtainDeviceUUID();
    EXPECT_TRUE(std::regex_match(replacement, kUUIDText)) << c.what;
    EXPECT_EQ(loadDeviceUUID(), replacement) << c.what;
  }
}

TEST_F(TicketTest, WholeBase64GroupsOnly) {
  const std::string uuid = newUUIDText();
  ASSERT_TRUE(storeDeviceUUID(uuid));
  const std::string stored = ticket();
  for (const std::string& variant : {stored + "x", stored + std::string(1, '\0'), stored + "xyz"}) {
    writeTicket(variant);
    EXPECT_EQ(loadDeviceUUID(), uuid) << variant.size();
  }
  writeTicket(stored.substr(0, 63));
  EXPECT_EQ(loadDeviceUUID(), std::nullopt) << "a cut ticket loses its last block";
}

TEST_F(TicketTest, UnwritableStoreGivesNoUUID) {
  LogCapture log;
  std::ofstream(home_.path() / "launcher-registry") << "a file where the folder belongs";
  EXPECT_EQ(obtainDeviceUUID(), "");
  EXPECT_TRUE(log.contains("fail to CRegEditor::RegKeyWrite"));
}

TEST_F(TicketTest, InitIdentityPublishesBothIdentifiers) {
  Identity& identity = Identity::instance();
  identity.uuid.clear();
  identity.puid.clear();
  initIdentity();
  auto& fields = LogReporter::instance().commonFields();
  EXPECT_EQ(fields["$PUID"], identity.puid);
  EXPECT_EQ(identity.puid.size(), 24u);
  EXPECT_EQ(fields["$UUID"], identity.uuid);
  EXPECT_TRUE(std::regex_match(identity.uuid, kUUIDText)) << identity.uuid;

  const std::string puid = identity.puid;
  initIdentity();
  EXPECT_EQ(identity.puid, puid) << "one PUID per run";
  EXPECT_EQ(deviceUUID(), identity.uuid);
}

#endif

}  // namespace
