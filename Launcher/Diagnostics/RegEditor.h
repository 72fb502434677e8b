// Reading and writing the current user's registry values: the enciphered
// device identifier "ticket" and the installer's markers. Every operation
// returns a Win32 status (0 success, 2 not found, 5 access denied, 87
// invalid parameter, ...), logs its failures and never throws.
//
// Thread-safety: an editor is a local object of one thread. Editors in
// different threads or processes may work on the same keys at once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "Launcher/Diagnostics/RegistryApi.h"
#include "Util/SmartPtr.h"

namespace Launcher {

// The key and value of the device identifier.
inline constexpr const char* kTicketKeyPath = "Software\\Ostrel";
inline constexpr const char* kTicketValueName = "ticket";

// "HKCU", "HKLM" or "HKCR", ignoring case; nothing for any other name.
std::optional<RegRoot> rootKeyByName(std::string_view name);

struct _CloseRegKey {
  void operator()(registry_api::Key* key) const { registry_api::closeKey(key); }
};

// Owns at most one open key; opening another closes the previous one first.
class CRegEditor : public _Util::_TSmartVar<registry_api::Key*, _CloseRegKey> {
 public:
  // Opens an existing key for reading; 87 for a root name outside the table.
  int32_t OpenKey(std::string_view rootName, const std::string& path);
  int32_t OpenKey(RegRoot root, const std::string& path);
  // Opens a key for writing, creating it when missing.
  int32_t CreateKey(RegRoot root, const std::string& path);
  // The type and byte size of a value, without reading it.
  int32_t ProbeValue(const std::string& name, uint32_t& type, uint32_t& length);
  // Reads a REG_SZ value of at most `length` bytes (as probed) into `value`,
  // byte for byte, a stored terminating zero included. Another type leaves
  // `value` unchanged and still returns 0.
  int32_t GetValue(const std::string& name, std::string& value, uint32_t length);
  int32_t SetValue(const std::string& name, uint32_t type, std::string_view data);
  void Close();

 private:
  using KeyOpener = int32_t (*)(RegRoot, const std::string&, registry_api::Key*&);
  int32_t takeKey(KeyOpener open, const char* call, RegRoot root, const std::string& path);
};

// The REG_SZ value, or an empty string when anything failed. The named-root
// form is the ticket reader's and also logs why it came back empty.
std::string RegKeyRead(std::string_view rootName, const std::string& path, const std::string& name);
std::string RegKeyRead(RegRoot root, const std::string& path, const std::string& name);

// Stores `length` bytes of `text` as the REG_SZ value "ticket" of
// "Software\Ostrel", creating the key when needed.
int32_t RegKeyWrite(RegRoot root, const char* text, uint32_t length);

}  // namespace Launcher
