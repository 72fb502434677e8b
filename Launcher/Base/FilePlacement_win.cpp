/*
 * Supplies the Windows side of the placement code through Win32 calls, each on the long-path safe
 * form of its paths. Failures carry the GetLastError code in the system category, so the shared
 * code can log its text.
 */
#include <windows.h>

#include "Launcher/Base/FilePlacement.h"
#include "Util/LongPath.h"

namespace Launcher {

uint64_t freeDiskSpace(const NativeString& folder) {
  ULARGE_INTEGER available;
  if (!::GetDiskFreeSpaceExW(_Util::longPathSafe(folder).c_str(), &available, nullptr, nullptr)) return 0;
  return available.QuadPart;
}

bool moveReplacing(const NativeString& source, const NativeString& target, std::error_code& error) {
  if (::MoveFileExW(_Util::longPathSafe(source).c_str(), _Util::longPathSafe(target).c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED))
    return true;
  error.assign(static_cast<int>(::GetLastError()), std::system_category());
  return false;
}

bool renameOnVolume(const NativeString& source, const NativeString& target, std::error_code& error) {
  // Without flags the call refuses both an existing target and another volume, so nothing is
  // overwritten or copied.
  if (::MoveFileExW(_Util::longPathSafe(source).c_str(), _Util::longPathSafe(target).c_str(), 0)) return true;
  error.assign(static_cast<int>(::GetLastError()), std::system_category());
  return false;
}

}  // namespace Launcher
