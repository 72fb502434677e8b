// The registry calls over the user store file. Only the current user's root
// has a store; the machine-wide roots hold no keys and cannot be written, as
// for a user without administrator rights on Windows.
#include <cstring>

#include "Launcher/Diagnostics/RegistryApi.h"
#include "Launcher/Diagnostics/RegistryStore.h"

namespace Launcher::registry_api {

struct Key {
  std::string path;
  bool writable;
};

int32_t openKey(RegRoot root, const std::string& path, Key*& key) {
  key = nullptr;
  if (root != RegRoot::CURRENT_USER) return kRegNotFound;
  RegistryStore store;
  if (int32_t status = loadRegistryStore(store); status != kRegOk) return status;
  if (!store.hasKey(path)) return kRegNotFound;
  key = new Key{path, false};
  return kRegOk;
}

int32_t createKey(RegRoot root, const std::string& path, Key*& key) {
  key = nullptr;
  if (root != RegRoot::CURRENT_USER) return kRegAccessDenied;
  const int32_t status = updateRegistryStore([&](RegistryStore& store, bool& changed) {
    changed = !store.hasKey(path);
    if (changed) store.createKey(path);
    return kRegOk;
  });
  if (status != kRegOk) return status;
  key = new Key{path, true};
  return kRegOk;
}

int32_t queryValue(Key* key, const std::string& name, uint32_t* type, uint8_t* data, uint32_t* length) {
  if (key == nullptr || (data != nullptr && length == nullptr)) return kRegInvalidParameter;
  // A key opened for writing only cannot be read, as with KEY_WRITE.
  if (key->writable) return kRegAccessDenied;
  RegistryStore store;
  if (int32_t status = loadRegistryStore(store); status != kRegOk) return status;
  const RegistryValue* value = store.findValue(key->path, name);
  if (value == nullptr) return kRegNotFound;
  if (type != nullptr) *type = value->type;
  const auto size = static_cast<uint32_t>(value->data.size());
  if (data != nullptr && *length < size) {
    *length = size;
    return kRegMoreData;
  }
  if (data != nullptr) std::memcpy(data, value->data.data(), size);
  if (length != nullptr) *length = size;
  return kRegOk;
}

int32_t setValue(Key* key, const std::string& name, uint32_t type, const uint8_t* data, uint32_t length) {
  if (key == nullptr || (data == nullptr && length != 0)) return kRegInvalidParameter;
  if (!key->writable) return kRegAccessDenied;
  RegistryValue value{type, std::string(reinterpret_cast<const char*>(data), length)};
  return updateRegistryStore([&](RegistryStore& store, bool& changed) {
    store.setValue(key->path, name, std::move(value));
    changed = true;
    return kRegOk;
  });
}

void closeKey(Key* key) { delete key; }

}  // namespace Launcher::registry_api
