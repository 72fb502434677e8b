/*
 * Answers two questions for the Windows build: whether the process holds administrator rights, and
 * where Program Files lies.
 */
#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include "Launcher/Relaunch.h"

namespace Launcher {

bool isAdministrator() {
  SID_IDENTIFIER_AUTHORITY authority = SECURITY_NT_AUTHORITY;
  PSID administrators = nullptr;
  if (!::AllocateAndInitializeSid(&authority, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0,
                                  0, 0, &administrators))
    return false;
  BOOL member = FALSE;
  // A null token means the caller's own. Under UAC an unelevated administrator's group is
  // deny-only, so the answer is then false.
  if (!::CheckTokenMembership(nullptr, administrators, &member)) member = FALSE;
  ::FreeSid(administrators);
  return member != FALSE;
}

// For a 32-bit launcher on 64-bit Windows this is "Program Files (x86)".
NativeString queryProgramFilesFolder() {
  PWSTR folder = nullptr;
  NativeString out;
  if (SUCCEEDED(::SHGetKnownFolderPath(FOLDERID_ProgramFiles, 0, nullptr, &folder))) out = folder;
  ::CoTaskMemFree(folder);
  return out;
}

}  // namespace Launcher
