/*
 * Answers the platform lookups through the Windows shell and module functions. A failed call gives
 * an empty string, which the cached accessors take as a reason to ask again.
 */
#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include "Launcher/Base/StoragePaths.h"

namespace Launcher {

namespace {

NativeString knownFolder(REFKNOWNFOLDERID id) {
  PWSTR folder = nullptr;
  NativeString out;
  // The text is copied before the shell's buffer is released. The release follows on failure too,
  // where a null pointer is harmless.
  if (SUCCEEDED(::SHGetKnownFolderPath(id, 0, nullptr, &folder))) out = folder;
  ::CoTaskMemFree(folder);
  return out;
}

}  // namespace

NativeString moduleFilePath() {
  NativeString buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return {};
    // A length equal to the buffer size means the path was cut, so the buffer doubles, 260 to 520
    // to 1040, until the path and its terminator fit.
    if (length < buffer.size()) {
      buffer.resize(length);
      return buffer;
    }
    buffer.resize(buffer.size() * 2);
  }
}

NativeString queryAppDataFolder() { return knownFolder(FOLDERID_RoamingAppData); }

NativeString queryDesktopFolder() { return knownFolder(FOLDERID_Desktop); }

}  // namespace Launcher
