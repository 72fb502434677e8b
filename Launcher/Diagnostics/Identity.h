// The device identifier (UUID: made once per user account, kept across runs
// in the registry value "ticket", enciphered with a key bound to the system
// volume so that a copied value does not decipher elsewhere) and the run
// identifier (PUID: new at every start, never stored). Both travel with every
// telemetry event and to the application loader.
//
// Thread-safety: initIdentity runs once on the main thread before other
// threads read Identity. The cached values (volume serial text, device key,
// device UUID) are filled under thread-safe first-use initialisation.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "Util/Singleton.h"

namespace Launcher {

class Identity : public _Util::TSingletone<Identity> {
 public:
  std::string uuid;
  std::string puid;

 private:
  friend class _Util::TSingletone<Identity>;
  Identity() = default;
};

// Fills the empty identifiers and publishes them as "$PUID" and "$UUID" in
// the reporter's common fields (an identifier that could not be made as an
// empty string).
void initIdentity();

// The device UUID text, or empty when none could be read or kept. Remembered
// after the first success; a failure is tried again at the next call.
std::string deviceUUID();
// The same without the process-wide memory: reads "ticket", else makes a new
// UUID and stores it. A new UUID that cannot be stored is not returned.
std::string obtainDeviceUUID();
// The UUID deciphered from "ticket"; nothing when it is missing, damaged,
// from another device or the nil UUID. A ticket that deciphers to something
// other than a UUID text is also reported as the "InvalidUUID" event.
std::optional<std::string> loadDeviceUUID();
// Enciphers `uuid` and stores it as "ticket" without a terminating zero.
bool storeDeviceUUID(const std::string& uuid);
// The stored form of a UUID text under `key`: AES-128-CBC with the fixed
// initialisation vector, then Base64. Empty on failure.
std::string encipherTicket(const std::string& uuid, const std::string& key);

// Lower-case 8-4-4-4-12 text of a fresh UUID, or empty.
std::string newUUIDText();
// Base64 of the 16 bytes of a fresh UUID (24 characters ending in "=="), or
// empty.
std::string newPUID();

// The system volume's serial as "%0X-%0X" of its high and low 16 bits, or
// empty when unknown. Computed once.
const std::string& volumeSerialText();
std::string formatVolumeSerial(uint32_t serial);

// The 16-byte device key: deviceKeyForVolume(volumeSerialText()). Computed
// once.
const std::string& deviceKey();
// The key a ticket written on a volume with this serial text would use.
std::string deviceKeyForVolume(std::string_view serialText);
// Pairs of characters read like hexadecimal digit pairs without validation,
// at most 16 bytes, zero-filled to 16.
std::string deviceKeyFromText(std::string_view text);

// Platform parts.
bool createUUIDBytes(std::array<uint8_t, 16>& bytes);
std::optional<uint32_t> systemVolumeSerial();

}  // namespace Launcher
