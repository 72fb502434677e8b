#include <stdlib.h>
#include <string.h>

#include "Util/EnvironmentOverlay.h"
#include "Util/Environment_posix.h"

extern char** environ;

namespace _Util {

bool environmentNameLess(const NativeString& a, const NativeString& b) { return a < b; }

std::optional<NativeString> inheritedEnv(const NativeString& name) {
  const char* value = ::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return NativeString(value);
}

std::vector<std::string> environmentForChild() {
  const EnvironmentChanges changed = environmentChanges();
  std::vector<std::string> out;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const char* equals = ::strchr(*entry, '=');
    const NativeString name = equals != nullptr ? NativeString(*entry, static_cast<size_t>(equals - *entry)) : NativeString(*entry);
    if (changed.count(name) == 0) out.emplace_back(*entry);
  }
  for (const auto& [name, value] : changed)
    if (value) out.push_back(name + "=" + *value);
  return out;
}

}  // namespace _Util
