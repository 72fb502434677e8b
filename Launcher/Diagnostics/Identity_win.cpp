/*
 * Supplies UUIDs from the RPC runtime and the serial number of the volume that holds the Windows
 * directory.
 */
#include <windows.h>
#include <rpc.h>

#include <cstring>

#include "Launcher/Diagnostics/Identity.h"

namespace Launcher {

namespace {

bool createUuid(UUID& uuid) {
  const RPC_STATUS status = ::UuidCreate(&uuid);
  // A UUID guaranteed unique only on this computer is accepted too.
  return status == RPC_S_OK || status == RPC_S_UUID_LOCAL_ONLY;
}

}  // namespace

bool createUUIDBytes(std::array<uint8_t, 16>& bytes) {
  UUID uuid;
  if (!createUuid(uuid)) return false;
  static_assert(sizeof(uuid) == 16);
  // Copies the structure as it lies in memory, so its first three fields are little-endian, unlike
  // their order in the UUID's text.
  std::memcpy(bytes.data(), &uuid, bytes.size());
  return true;
}

std::string newUUIDText() {
  UUID uuid;
  if (!createUuid(uuid)) return {};
  RPC_CSTR text = nullptr;
  if (::UuidToStringA(&uuid, &text) != RPC_S_OK || text == nullptr) return {};
  std::string result(reinterpret_cast<const char*>(text));
  ::RpcStringFreeA(&text);
  return result;
}

std::optional<uint32_t> systemVolumeSerial() {
  char windowsDir[MAX_PATH] = {};
  const UINT length = ::GetWindowsDirectoryA(windowsDir, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return std::nullopt;
  // The volume query wants a root path with a trailing backslash: "C:\Windows" becomes "C:\".
  char root[4] = {windowsDir[0], ':', '\\', '\0'};
  DWORD serial = 0;
  if (!::GetVolumeInformationA(root, nullptr, 0, &serial, nullptr, nullptr, nullptr, 0)) return std::nullopt;
  return static_cast<uint32_t>(serial);
}

}  // namespace Launcher
