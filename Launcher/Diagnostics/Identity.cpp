/*
 * Makes the run and device identifiers and keeps the device one in the registry as an enciphered
 * ticket. initIdentity reaches the ticket through deviceUUID, which remembers a success, and
 * obtainDeviceUUID, which loads the stored UUID or else makes and stores a new one. Reading and
 * writing share deviceKey, built from the key prefix and the volume serial text, and the fixed
 * initialisation vector. A ticket therefore reads back only while the serial text, its formatting
 * and the key derivation stay as they were.
 */
#include "Launcher/Diagnostics/Identity.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "Launcher/Diagnostics/Cipher.h"
#include "Launcher/Diagnostics/LogReporter.h"
#include "Launcher/Diagnostics/RegEditor.h"
#include "Launcher/Log/Log.h"
#include "Util/Format.h"

namespace Launcher {

namespace {

// Both come from the build settings LAUNCHER_TICKET_KEY_PREFIX and
// LAUNCHER_TICKET_IV: changing either makes every existing ticket unreadable.
constexpr std::string_view kKeyPrefix = LAUNCHER_TICKET_KEY_PREFIX;
constexpr std::string_view kIvHex = LAUNCHER_TICKET_IV;
static_assert(kKeyPrefix.size() == 5, "LAUNCHER_TICKET_KEY_PREFIX must have 5 characters");
static_assert(kIvHex.size() == 32, "LAUNCHER_TICKET_IV must have 32 hexadecimal digits");

constexpr uint8_t hexDigit(char c) {
  // Tests run from the highest character range down: 'b' and 'B' both give 11, '7' gives 7. Other
  // characters are not rejected.
  return static_cast<uint8_t>(c >= 'a' ? c - 'a' + 10 : c >= 'A' ? c - 'A' + 10 : c - '0');
}

constexpr std::array<uint8_t, 16> ticketIv() {
  std::array<uint8_t, 16> iv{};
  for (size_t i = 0; i < iv.size(); ++i)
    iv[i] = static_cast<uint8_t>(hexDigit(kIvHex[2 * i]) << 4 | hexDigit(kIvHex[2 * i + 1]));
  return iv;
}

constexpr std::array<uint8_t, 16> kIv = ticketIv();

uint8_t nibble(char ch) {
  const auto c = static_cast<uint8_t>(ch);
  // Bit 0x40 tells letters from digits and bit 0x20 lower case from upper: '7' is 0x37 - 0x30 = 7,
  // 'B' is 0x42 - 0x37 = 11. The dash of the serial text wraps round, 0x2D - 0x30 = 0xFD, and
  // existing tickets depend on that value.
  if ((c & 0x40) == 0) return static_cast<uint8_t>(c - 0x30);
  return static_cast<uint8_t>((c & 0x20) != 0 ? c - 0x57 : c - 0x37);
}

bool isUUIDCharacter(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

void queueInvalidUUIDEvent(const std::string& ticket, const std::string& plain) {
  Event event;
  beginEvent(event, "error", "InvalidUUID");
  addString(event, "base64", ticket.c_str());
  addString(event, "UUID", plain.c_str());
  // Not urgent: the event waits for the next flush.
  LogReporter::enQueue(event, false);
}

}  // namespace

void initIdentity() {
  Identity& identity = Identity::instance();
  auto& fields = LogReporter::instance().commonFields();
  if (identity.puid.empty()) identity.puid = newPUID();
  // Published before the UUID is fetched: that step may queue an InvalidUUID event, and enQueue
  // stamps only the common fields present at that moment.
  fields["$PUID"] = identity.puid;
  if (identity.uuid.empty()) identity.uuid = deviceUUID();
  fields["$UUID"] = identity.uuid;
}

std::string deviceUUID() {
  static std::mutex mutex;
  static std::string remembered;
  // Held during the registry work too, so that two threads calling at once cannot each make and
  // store a different UUID.
  std::lock_guard<std::mutex> lock(mutex);
  if (remembered.empty()) remembered = obtainDeviceUUID();
  return remembered;
}

std::string obtainDeviceUUID() {
  if (auto loaded = loadDeviceUUID()) return *loaded;
  const std::string uuid = newUUIDText();
  if (uuid.empty()) {
    Log("uuid.empty()");
    return {};
  }
  if (!storeDeviceUUID(uuid)) {
    Log("fail to CRegEditor::RegKeyWrite");
    return {};
  }
  return uuid;
}

// An empty result makes obtainDeviceUUID write a new ticket over the old one. Only a ticket that
// deciphers to foreign characters is reported; the other failures return silently.
std::optional<std::string> loadDeviceUUID() {
  const std::string ticket = RegKeyRead("HKCU", kTicketKeyPath, kTicketValueName);
  // Whole Base64 groups only: drops a stored terminating zero or a stray byte.
  const std::string text = ticket.substr(0, ticket.size() / 4 * 4);
  if (text.empty()) return std::nullopt;
  const std::string cipher = base64Decode(text);
  if (cipher.empty()) return std::nullopt;
  std::vector<uint8_t> plainBytes(cipher.size() + 16);
  size_t length = 0;
  if (!aesDecrypt(kAesCbc, deviceKey(), kIv.data(), cipher, plainBytes.data(), plainBytes.size(), length) ||
      length == 0)
    return std::nullopt;
  const std::string plain(reinterpret_cast<const char*>(plainBytes.data()), length);
  if (std::all_of(plain.begin(), plain.end(), isUUIDCharacter)) {
    // The nil UUID counts as absent.
    if (plain.find_first_not_of("0-") == std::string::npos) return std::nullopt;
    return plain;
  }
  queueInvalidUUIDEvent(ticket, plain);
  return std::nullopt;
}

bool storeDeviceUUID(const std::string& uuid) {
  const std::string text = encipherTicket(uuid, deviceKey());
  if (text.empty()) return false;
  const std::optional<RegRoot> root = rootKeyByName("HKCU");
  return root && RegKeyWrite(*root, text.data(), static_cast<uint32_t>(text.size())) == kRegOk;
}

std::string encipherTicket(const std::string& uuid, const std::string& key) {
  // Block padding lengthens the text by at most 16 bytes; the size really used comes back in
  // length.
  std::vector<uint8_t> cipher(uuid.size() + 16);
  size_t length = 0;
  if (!aesEncrypt(kAesCbc, key, kIv.data(), uuid, cipher.data(), cipher.size(), length) || length == 0) return {};
  return base64Encode(std::string_view(reinterpret_cast<const char*>(cipher.data()), length));
}

std::string newPUID() {
  std::array<uint8_t, 16> bytes{};
  if (!createUUIDBytes(bytes)) return {};
  return base64Encode(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

const std::string& volumeSerialText() {
  static const std::string text = [] {
    const std::optional<uint32_t> serial = systemVolumeSerial();
    // An unknown serial gives an empty text, and the device key then rests on the prefix alone for
    // the whole run.
    return serial ? formatVolumeSerial(*serial) : std::string();
  }();
  return text;
}

std::string formatVolumeSerial(uint32_t serial) {
  // No zero padding: 0x00AB12CD gives "AB-12CD". Adding a width would change the key on such
  // volumes and orphan their tickets.
  return _Util::formatString("%0X-%0X", static_cast<unsigned>(serial >> 16), static_cast<unsigned>(serial & 0xFFFF));
}

const std::string& deviceKey() {
  static const std::string key = deviceKeyForVolume(volumeSerialText());
  return key;
}

std::string deviceKeyForVolume(std::string_view serialText) {
  // With five prefix characters the third key byte joins the last of them to the first serial
  // digit, so another prefix length would shift every later pair.
  return deviceKeyFromText(std::string(kKeyPrefix) + std::string(serialText));
}

std::string deviceKeyFromText(std::string_view text) {
  std::string key;
  // "1A2" gives the bytes 0x1A and 0x20, a missing second character counting as zero, and the
  // resize below adds fourteen zero bytes. Text past the 32nd character is ignored.
  for (size_t i = 0; i < text.size() && key.size() < 16; i += 2) {
    uint8_t byte = static_cast<uint8_t>(nibble(text[i]) << 4);
    if (i + 1 < text.size()) byte |= nibble(text[i + 1]);
    key.push_back(static_cast<char>(byte));
  }
  key.resize(16, '\0');
  return key;
}

}  // namespace Launcher
