#include <windows.h>

#include "Util/Environment.h"

namespace _Util {

std::optional<NativeString> getEnv(const NativeString& name) {
  const DWORD size = ::GetEnvironmentVariableW(name.c_str(), nullptr, 0);
  if (size == 0) return std::nullopt;
  NativeString value(size, L'\0');
  const DWORD written = ::GetEnvironmentVariableW(name.c_str(), value.data(), size);
  value.resize(written);
  return value;
}

}  // namespace _Util

namespace _Util {

void unsetEnv(const NativeString& name) { ::SetEnvironmentVariableW(name.c_str(), nullptr); }

}  // namespace _Util
