#include <windows.h>
#include <tlhelp32.h>

#include "Launcher/Base/StoragePaths.h"
#include "Launcher/Process/AppLaunch.h"
#include "Util/Text.h"

namespace Launcher {

bool findRunningAppLoader(const NativeString& directory) {
  HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return false;
  bool found = false;
  PROCESSENTRY32W entry = {};
  entry.dwSize = sizeof(entry);
  for (BOOL more = ::Process32FirstW(snapshot, &entry); more && !found; more = ::Process32NextW(snapshot, &entry)) {
    if (!_Util::equalsIgnoreCase(_Util::toUtf8(entry.szExeFile), _Util::toUtf8(kAppLoaderFile))) continue;
    // Processes of other users cannot be opened and do not count.
    HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID);
    if (process == nullptr) continue;
    wchar_t path[MAX_PATH * 2];
    DWORD length = MAX_PATH * 2;
    if (::QueryFullProcessImageNameW(process, 0, path, &length))
      found = _Util::equalsIgnoreCase(_Util::toUtf8(parentFolder(NativeString(path, length))), _Util::toUtf8(directory));
    ::CloseHandle(process);
  }
  ::CloseHandle(snapshot);
  return found;
}

}  // namespace Launcher
