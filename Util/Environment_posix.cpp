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

}  // namespace _Util
