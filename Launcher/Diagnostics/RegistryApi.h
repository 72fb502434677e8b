// The raw registry calls behind CRegEditor, one per Win32 registry function
// and with its status and in/out rules: the real registry on Windows, the
// per-user store file (RegistryStore.h) on POSIX. Nothing here logs.
//
// Thread-safety: an open key belongs to one thread; separate keys, also in
// separate processes, may be used at the same time.
#pragma once

#include <cstdint>
#include <string>

namespace Launcher {

// The predefined roots the launcher names.
enum class RegRoot { CURRENT_USER, LOCAL_MACHINE, CLASSES_ROOT };

// Win32 statuses the callers look at.
inline constexpr int32_t kRegOk = 0;
inline constexpr int32_t kRegNotFound = 2;
inline constexpr int32_t kRegPathNotFound = 3;
inline constexpr int32_t kRegAccessDenied = 5;
inline constexpr int32_t kRegInvalidParameter = 87;
inline constexpr int32_t kRegDiskFull = 112;
inline constexpr int32_t kRegMoreData = 234;
inline constexpr int32_t kRegIoFailed = 1016;

// Value types.
inline constexpr uint32_t kRegNone = 0;
inline constexpr uint32_t kRegSz = 1;
inline constexpr uint32_t kRegBinary = 3;

namespace registry_api {

struct Key;

// Opens an existing key for reading.
int32_t openKey(RegRoot root, const std::string& path, Key*& key);
// Opens a key for writing, creating it and its missing parents.
int32_t createKey(RegRoot root, const std::string& path, Key*& key);
// Reads a value. Without `data` only the type and the size are returned. With
// `data`, `length` is the capacity on entry and the value's size on return;
// kRegMoreData when the capacity is too small.
int32_t queryValue(Key* key, const std::string& name, uint32_t* type, uint8_t* data, uint32_t* length);
// Stores exactly `length` bytes of `data` under `name`.
int32_t setValue(Key* key, const std::string& name, uint32_t type, const uint8_t* data, uint32_t length);
void closeKey(Key* key);

}  // namespace registry_api
}  // namespace Launcher
