/*
 * Delegates the lookup to the Windows profile API, with an empty string as the default.
 */
#include <windows.h>

#include "Launcher/Brand/ProfileFile.h"

namespace Launcher {

_Util::NativeString readProfileString(const _Util::NativeString& path, const _Util::NativeString& section,
                                      const _Util::NativeString& key) {
  wchar_t buffer[261] = {};
  // The 261 characters include the terminator, so a value longer than 260 is cut.
  const DWORD length = ::GetPrivateProfileStringW(section.c_str(), key.c_str(), L"", buffer, 261, path.c_str());
  return _Util::NativeString(buffer, length > 260 ? 260 : length);
}

}  // namespace Launcher
