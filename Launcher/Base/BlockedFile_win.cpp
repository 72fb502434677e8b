#include <windows.h>
#include <restartmanager.h>

#include <algorithm>
#include <iterator>

#include "Launcher/Base/BlockedFile.h"
#include "Util/LongPath.h"
#include "Util/Text.h"

namespace Launcher {

namespace {

std::error_code systemError(DWORD code) { return std::error_code(static_cast<int>(code), std::system_category()); }

bool isSharingConflict(DWORD code) { return code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION; }

// Opens the entry as a rename or a removal would; false with the system's
// answer in `code`.
bool openFor(const NativeString& path, DWORD access, DWORD& code) {
  const HANDLE handle = ::CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                      nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    code = ::GetLastError();
    return false;
  }
  ::CloseHandle(handle);
  code = ERROR_SUCCESS;
  return true;
}

// The file name of a running program's executable; empty when the system
// does not tell.
std::string executableName(DWORD processId) {
  const HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId);
  if (process == nullptr) return {};
  wchar_t image[MAX_PATH * 4];
  DWORD size = static_cast<DWORD>(std::size(image));
  const bool known = ::QueryFullProcessImageNameW(process, 0, image, &size) != 0;
  ::CloseHandle(process);
  if (!known) return {};
  const NativeString path(image, size);
  const size_t slash = path.find_last_of(L"\\/");
  return _Util::toUtf8(slash == NativeString::npos ? path : path.substr(slash + 1));
}

}  // namespace

// Opening with delete access and every sharing allowed is what a rename or a
// removal asks of the system first; a program that opened the file without
// sharing deletion makes it fail with a sharing violation.
RESULT_CODE probeChange(const NativeString& path, std::error_code& error) {
  error.clear();
  const NativeString safe = _Util::longPathSafe(path);
  const DWORD attributes = ::GetFileAttributesW(safe.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return SUCCESS;
  DWORD code = ERROR_SUCCESS;
  if (openFor(safe, DELETE, code)) return SUCCESS;
  // A read-only entry may refuse delete access for that alone; the update
  // takes the attribute off, so only another program's hold counts. Reading
  // asks for sharing just the same.
  if (code == ERROR_ACCESS_DENIED && (attributes & FILE_ATTRIBUTE_READONLY) != 0 &&
      openFor(safe, GENERIC_READ, code))
    return SUCCESS;
  error = systemError(code);
  return isSharingConflict(code) ? FILE_IN_USE : FILE_ACCESS_DENIED;
}

// The Restart Manager knows which processes hold a file.
std::vector<std::string> programsHolding(const NativeString& path) {
  DWORD session = 0;
  wchar_t key[CCH_RM_SESSION_KEY + 1] = {};
  if (::RmStartSession(&session, 0, key) != ERROR_SUCCESS) return {};
  std::vector<std::string> names;
  const NativeString safe = _Util::longPathSafe(path);
  LPCWSTR files[] = {safe.c_str()};
  if (::RmRegisterResources(session, 1, files, 0, nullptr, 0, nullptr) == ERROR_SUCCESS) {
    std::vector<RM_PROCESS_INFO> processes;
    UINT needed = 0;
    DWORD status = ERROR_MORE_DATA;
    for (int attempt = 0; status == ERROR_MORE_DATA && attempt < 4; ++attempt) {
      processes.resize(needed);
      UINT count = static_cast<UINT>(processes.size());
      DWORD reasons = 0;
      status = ::RmGetList(session, &needed, &count, processes.data(), &reasons);
      if (status == ERROR_SUCCESS) processes.resize(count);
    }
    if (status == ERROR_SUCCESS) {
      for (const RM_PROCESS_INFO& process : processes) {
        std::string name = executableName(process.Process.dwProcessId);
        if (name.empty()) name = _Util::toUtf8(process.strAppName);
        if (!name.empty() && std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
      }
    }
  }
  ::RmEndSession(session);
  return names;
}

}  // namespace Launcher
