#include <windows.h>

#include <filesystem>

#include "Launcher/Transport/Zip/Unzip.h"
#include "Util/LongPath.h"

namespace Launcher {

namespace {

// 100-nanosecond intervals between 1601-01-01 and 1970-01-01, both UTC.
constexpr ULONGLONG kUnixEpochAsFileTime = 116444736000000000ull;

}  // namespace

void setEntryTimes(const NativeString& path, std::time_t time) {
  const HANDLE file = ::CreateFileW(_Util::longPathSafe(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  const ULONGLONG ticks = static_cast<ULONGLONG>(time) * 10000000ull + kUnixEpochAsFileTime;
  FILETIME fileTime;
  fileTime.dwLowDateTime = static_cast<DWORD>(ticks);
  fileTime.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  ::SetFileTime(file, &fileTime, &fileTime, &fileTime);
  ::CloseHandle(file);
}

// Windows files carry no Unix permission bits.
void setEntryPermissions(const NativeString&, uint32_t) {}

bool createSymbolicLink(const NativeString& target, const NativeString& path, std::error_code& error) {
  // A link to a folder must say so when it is made; the target is taken
  // relative to the link's own folder.
  std::error_code ignored;
  const std::filesystem::path resolved = std::filesystem::path(path).parent_path() / target;
  const DWORD flags = (std::filesystem::is_directory(resolved, ignored) ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0) |
                      SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
  if (::CreateSymbolicLinkW(_Util::longPathSafe(path).c_str(), target.c_str(), flags)) return true;
  error.assign(static_cast<int>(::GetLastError()), std::system_category());
  return false;
}

}  // namespace Launcher
