#include <windows.h>

#include <cwchar>
#include <map>
#include <mutex>

#include "Util/Environment.h"
#include "Util/Environment_win.h"

namespace _Util {

namespace {

// Windows compares variable names without regard to case, in the ordinal
// (locale-free) order that CreateProcessW wants the block sorted in.
struct NameLess {
  bool operator()(const std::wstring& a, const std::wstring& b) const {
    return ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE) ==
           CSTR_LESS_THAN;
  }
};

// This process's changes, kept beside the inherited environment as on
// POSIX: the process's own variables (read by libcurl and the C runtime on
// other threads) are never written. A name mapped to nothing was removed.
struct Changes {
  std::mutex mutex;
  std::map<std::wstring, std::optional<std::wstring>, NameLess> values;
};

Changes& changes() {
  static Changes instance;
  return instance;
}

}  // namespace

std::optional<NativeString> getEnv(const NativeString& name) {
  {
    Changes& changed = changes();
    std::lock_guard<std::mutex> lock(changed.mutex);
    if (auto found = changed.values.find(name); found != changed.values.end()) return found->second;
  }
  const DWORD size = ::GetEnvironmentVariableW(name.c_str(), nullptr, 0);
  if (size == 0) return std::nullopt;
  NativeString value(size, L'\0');
  const DWORD written = ::GetEnvironmentVariableW(name.c_str(), value.data(), size);
  if (written >= size) return std::nullopt;
  value.resize(written);
  return value;
}

void unsetEnv(const NativeString& name) {
  Changes& changed = changes();
  std::lock_guard<std::mutex> lock(changed.mutex);
  changed.values[name] = std::nullopt;
}

bool setEnv(const NativeString& name, const NativeString& value) {
  if (name.empty() || name.find(L'=') != NativeString::npos || name.find(L'\0') != NativeString::npos ||
      value.find(L'\0') != NativeString::npos)
    return false;
  Changes& changed = changes();
  std::lock_guard<std::mutex> lock(changed.mutex);
  changed.values[name] = value.empty() ? std::nullopt : std::optional<NativeString>(value);
  return true;
}

std::wstring environmentBlockForChild() {
  // Entries whose name starts with "=" (the per-drive current folders) are
  // names too: the name ends at the first "=" after the first character.
  std::map<std::wstring, std::wstring, NameLess> merged;
  if (wchar_t* inherited = ::GetEnvironmentStringsW()) {
    for (const wchar_t* entry = inherited; *entry != L'\0'; entry += std::wcslen(entry) + 1) {
      const std::wstring text(entry);
      const size_t equals = text.find(L'=', 1);
      if (equals == std::wstring::npos) continue;
      merged.emplace(text.substr(0, equals), text.substr(equals + 1));
    }
    ::FreeEnvironmentStringsW(inherited);
  }
  {
    Changes& changed = changes();
    std::lock_guard<std::mutex> lock(changed.mutex);
    for (const auto& [name, value] : changed.values) {
      merged.erase(name);
      if (value) merged.emplace(name, *value);
    }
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
