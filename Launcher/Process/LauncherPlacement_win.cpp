#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include "Launcher/Process/LauncherPlacement.h"

namespace Launcher {

// For a 32-bit launcher on 64-bit Windows this is "Program Files (x86)".
NativeString queryProgramFilesFolder() {
  PWSTR folder = nullptr;
  NativeString out;
  if (SUCCEEDED(::SHGetKnownFolderPath(FOLDERID_ProgramFiles, 0, nullptr, &folder))) out = folder;
  ::CoTaskMemFree(folder);
  return out;
}

}  // namespace Launcher
