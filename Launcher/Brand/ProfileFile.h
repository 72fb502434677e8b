// Reading values from a Windows-style profile (.ini) file. Stateless;
// thread-safe.
#pragma once

#include "Util/NativeString.h"

namespace Launcher {

// The value of `key` in `section`: section and key names compared ignoring
// case, surrounding blanks trimmed, one pair of surrounding quotes removed.
// Empty when the file, section or key is missing.
_Util::NativeString readProfileString(const _Util::NativeString& path, const _Util::NativeString& section,
                                      const _Util::NativeString& key);

}  // namespace Launcher
