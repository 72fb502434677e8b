#include <windows.h>

#include <cwchar>
#include <map>

#include "Util/EnvironmentOverlay.h"
#include "Util/Environment_win.h"

namespace _Util {

bool environmentNameLess(const NativeString& a, const NativeString& b) {
  return ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE) ==
         CSTR_LESS_THAN;
}

std::optional<NativeString> inheritedEnv(const NativeString& name) {
  const DWORD size = ::GetEnvironmentVariableW(name.c_str(), nullptr, 0);
  if (size == 0) return std::nullopt;
  NativeString value(size, L'\0');
  const DWORD written = ::GetEnvironmentVariableW(name.c_str(), value.data(), size);
  if (written >= size) return std::nullopt;
  value.resize(written);
  return value;
}

std::wstring environmentBlockForChild() {
  // Entries whose name starts with "=" (the per-drive current folders) are
  // names too: the name ends at the first "=" after the first character.
  std::map<std::wstring, std::wstring, EnvironmentNameLess> merged;
  if (wchar_t* inherited = ::GetEnvironmentStringsW()) {
    for (const wchar_t* entry = inherited; *entry != L'\0'; entry += std::wcslen(entry) + 1) {
      const std::wstring text(entry);
      const size_t equals = text.find(L'=', 1);
      if (equals == std::wstring::npos) continue;
      merged.emplace(text.substr(0, equals), text.substr(equals + 1));
    }
    ::FreeEnvironmentStringsW(inherited);
  }
  for (const auto& [name, value] : environmentChanges()) {
    merged.erase(name);
    if (value) merged.emplace(name, *value);
  }
  std::wstring block;
  for (const auto& [name, value] : merged) {
    block += name + L"=" + value;
    block += L'\0';
  }
  // An empty block still needs its two terminating zeros.
  if (merged.empty()) block += L'\0';
  block += L'\0';
  return block;
}

}  // namespace _Util
