/*
 * Reads and writes registry values through an editor that owns the open key. A read opens the key,
 * probes the value's type and size, then fetches the value with that size; a write creates or
 * opens the key and sets the value. The editor's methods pass status codes on, while the
 * RegKeyRead functions turn every failure into an empty string.
 */
#include "Launcher/Diagnostics/RegEditor.h"

#include <vector>

#include "Launcher/Log/Log.h"
#include "Util/Text.h"

namespace Launcher {

namespace {

std::string readString(CRegEditor& editor, const std::string& name) {
  uint32_t type = kRegNone;
  uint32_t length = 0;
  std::string value;
  // Resetting the type keeps a failed probe from passing the next test with whatever type it left
  // behind.
  if (editor.ProbeValue(name, type, length) != kRegOk) type = kRegNone;
  if (type == kRegSz && editor.GetValue(name, value, length) == kRegOk) return value;
  return {};
}

}  // namespace

std::optional<RegRoot> rootKeyByName(std::string_view name) {
  if (_Util::equalsIgnoreCase(name, "HKCU")) return RegRoot::CURRENT_USER;
  if (_Util::equalsIgnoreCase(name, "HKLM")) return RegRoot::LOCAL_MACHINE;
  if (_Util::equalsIgnoreCase(name, "HKCR")) return RegRoot::CLASSES_ROOT;
  return std::nullopt;
}

int32_t CRegEditor::OpenKey(std::string_view rootName, const std::string& path) {
  const std::optional<RegRoot> root = rootKeyByName(rootName);
  if (!root) return kRegInvalidParameter;
  return OpenKey(*root, path);
}

int32_t CRegEditor::OpenKey(RegRoot root, const std::string& path) {
  return takeKey(registry_api::openKey, "RegOpenKeyExA", root, path);
}

int32_t CRegEditor::CreateKey(RegRoot root, const std::string& path) {
  return takeKey(registry_api::createKey, "RegCreateKeyExA", root, path);
}

// Common path of OpenKey and CreateKey, which differ only in the opener and the name to log. The
// old key is closed before the attempt, so after a failure the editor holds no key at all.
int32_t CRegEditor::takeKey(KeyOpener open, const char* call, RegRoot root, const std::string& path) {
  Close();
  registry_api::Key* key = nullptr;
  const int32_t status = open(root, path, key);
  if (status != kRegOk) {
    Log("fail to call ::%s regKey : %s 0x%0x", call, path.c_str(), static_cast<unsigned>(status));
    return status;
  }
  reset(key);
  return kRegOk;
}

int32_t CRegEditor::ProbeValue(const std::string& name, uint32_t& type, uint32_t& length) {
  if (!valid()) return kRegInvalidParameter;
  length = 0;
  // With a null buffer the query reports only the type and the size.
  const int32_t status = registry_api::queryValue(get(), name, &type, nullptr, &length);
  if (status != kRegOk)
    Log("fail to call ::RegQueryValueExA name : %s 0x%0x", name.c_str(), static_cast<unsigned>(status));
  return status;
}

int32_t CRegEditor::GetValue(const std::string& name, std::string& value, uint32_t length) {
  if (!valid()) return kRegInvalidParameter;
  // An empty value counts as an error here, so readString gives an empty string for it as for a
  // missing one.
  if (length == 0) {
    Log("dwLen == 0");
    return kRegInvalidParameter;
  }
  std::vector<uint8_t> buffer(static_cast<size_t>(length) + 1, 0);
  uint32_t type = kRegNone;
  // Goes in as the buffer's capacity and comes back as the number of bytes read: a probed length
  // of 25 offers 26 and returns 25 if the value has not changed.
  uint32_t size = length + 1;
  const int32_t status = registry_api::queryValue(get(), name, &type, buffer.data(), &size);
  if (status != kRegOk) {
    Log("fail to call ::RegQueryValueExA name : %s 0x%0x", name.c_str(), static_cast<unsigned>(status));
    return status;
  }
  // Checked again although readString has probed the type, since another process may replace the
  // value between the two calls.
  if (type != kRegSz) {
    Log("type mismatch REG_SZ != 0x%0x", type);
    return kRegOk;
  }
  value.assign(reinterpret_cast<const char*>(buffer.data()), size);
  return kRegOk;
}

int32_t CRegEditor::SetValue(const std::string& name, uint32_t type, std::string_view data) {
  if (!valid()) return kRegInvalidParameter;
  // Writes exactly the bytes of the view; no terminating zero is added to a string value.
  const int32_t status = registry_api::setValue(get(), name, type, reinterpret_cast<const uint8_t*>(data.data()),
                                                static_cast<uint32_t>(data.size()));
  if (status != kRegOk)
    Log("fail to call ::RegSetValueExA name : %s 0x%0x", name.c_str(), static_cast<unsigned>(status));
  return status;
}

void CRegEditor::Close() { reset(); }

std::string RegKeyRead(std::string_view rootName, const std::string& path, const std::string& name) {
  CRegEditor editor;
  if (editor.OpenKey(rootName, path) != kRegOk) {
    Log("ERROR_SUCCESS != regeditor.OpenKey(root, path)");
    return {};
  }
  std::string value = readString(editor, name);
  if (value.empty()) Log("ERROR_SUCCESS != regeditor.GetValue(name, value)");
  return value;
}

std::string RegKeyRead(RegRoot root, const std::string& path, const std::string& name) {
  CRegEditor editor;
  // Adds no message of its own; the editor's methods still log the failing call.
  if (editor.OpenKey(root, path) != kRegOk) return {};
  return readString(editor, name);
}

int32_t RegKeyWrite(RegRoot root, const char* text, uint32_t length) {
  CRegEditor editor;
  if (const int32_t status = editor.CreateKey(root, kTicketKeyPath); status != kRegOk) return status;
  // A null text is stored as an empty value whatever the length says, since a view over null with
  // a length would be read out of bounds.
  return editor.SetValue(kTicketValueName, kRegSz, std::string_view(text, text != nullptr ? length : 0));
}

}  // namespace Launcher
