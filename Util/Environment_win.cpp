#include <windows.h>

#include <stdlib.h>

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

bool setEnv(const NativeString& name, const NativeString& value) {
  // Both the runtime's copy and the system's, so started processes inherit it.
  const std::wstring entry = name + L"=" + value;
  const bool runtime = ::_wputenv(entry.c_str()) == 0;
  const bool system = ::SetEnvironmentVariableW(name.c_str(), value.empty() ? nullptr : value.c_str()) != 0;
  return runtime && system;
}

}  // namespace _Util
