#include <stdlib.h>

#include "Util/Environment.h"

namespace _Util {

std::optional<NativeString> getEnv(const NativeString& name) {
  const char* value = ::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return NativeString(value);
}

}  // namespace _Util

namespace _Util {

void unsetEnv(const NativeString& name) { ::unsetenv(name.c_str()); }

bool setEnv(const NativeString& name, const NativeString& value) {
  return (value.empty() ? ::unsetenv(name.c_str()) : ::setenv(name.c_str(), value.c_str(), 1)) == 0;
}

}  // namespace _Util
