/*
 * Passes the registry calls on to the ANSI Win32 functions and returns their status codes
 * unchanged. The Key* given to callers is the registry handle cast to an opaque pointer, so
 * nothing is allocated here, and a successful open or create needs one closeKey to release the
 * handle. openKey asks for read rights and createKey for write rights, so reading a value back
 * after createKey takes a separate openKey.
 */
#include <windows.h>

#include "Launcher/Diagnostics/RegistryApi.h"

namespace Launcher::registry_api {

namespace {

HKEY rootHandle(RegRoot root) {
  switch (root) {
    case RegRoot::CURRENT_USER: return HKEY_CURRENT_USER;
    case RegRoot::LOCAL_MACHINE: return HKEY_LOCAL_MACHINE;
    case RegRoot::CLASSES_ROOT: return HKEY_CLASSES_ROOT;
  }
  return nullptr;
}

// Key is never defined: a Key* is the HKEY itself.
HKEY handle(Key* key) { return reinterpret_cast<HKEY>(key); }
Key* wrap(HKEY key) { return reinterpret_cast<Key*>(key); }

}  // namespace

int32_t openKey(RegRoot root, const std::string& path, Key*& key) {
  HKEY opened = nullptr;
  const LSTATUS status = ::RegOpenKeyExA(rootHandle(root), path.c_str(), 0, KEY_READ, &opened);
  key = status == ERROR_SUCCESS ? wrap(opened) : nullptr;
  return static_cast<int32_t>(status);
}

int32_t createKey(RegRoot root, const std::string& path, Key*& key) {
  HKEY created = nullptr;
  const LSTATUS status = ::RegCreateKeyExA(rootHandle(root), path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                           KEY_WRITE, nullptr, &created, nullptr);
  key = status == ERROR_SUCCESS ? wrap(created) : nullptr;
  return static_cast<int32_t>(status);
}

int32_t queryValue(Key* key, const std::string& name, uint32_t* type, uint8_t* data, uint32_t* length) {
  DWORD valueType = REG_NONE;
  // Holds the capacity going in and the value's size coming out, also when the API answers that
  // the buffer is too small, so a caller can grow its buffer and ask again.
  DWORD size = length != nullptr ? *length : 0;
  const LSTATUS status =
      ::RegQueryValueExA(handle(key), name.c_str(), nullptr, &valueType, data, length != nullptr ? &size : nullptr);
  if (type != nullptr) *type = valueType;
  if (length != nullptr) *length = size;
  return static_cast<int32_t>(status);
}

int32_t setValue(Key* key, const std::string& name, uint32_t type, const uint8_t* data, uint32_t length) {
  return static_cast<int32_t>(::RegSetValueExA(handle(key), name.c_str(), 0, type, data, length));
}

void closeKey(Key* key) { ::RegCloseKey(handle(key)); }

}  // namespace Launcher::registry_api
