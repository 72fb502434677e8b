#include "Util/Environment.h"

#include <mutex>

#include "Util/EnvironmentOverlay.h"

namespace _Util {

namespace {

struct Changes {
  std::mutex mutex;
  EnvironmentChanges values;
};

Changes& changes() {
  static Changes instance;
  return instance;
}

}  // namespace

EnvironmentChanges environmentChanges() {
  Changes& changed = changes();
  std::lock_guard<std::mutex> lock(changed.mutex);
  return changed.values;
}

std::optional<NativeString> getEnv(const NativeString& name) {
  {
    Changes& changed = changes();
    std::lock_guard<std::mutex> lock(changed.mutex);
    if (auto found = changed.values.find(name); found != changed.values.end()) return found->second;
  }
  return inheritedEnv(name);
}

void unsetEnv(const NativeString& name) {
  Changes& changed = changes();
  std::lock_guard<std::mutex> lock(changed.mutex);
  changed.values[name] = std::nullopt;
}

bool setEnv(const NativeString& name, const NativeString& value) {
  const NativeChar equals = '=';
  const NativeChar zero = 0;
  if (name.empty() || name.find(equals) != NativeString::npos || name.find(zero) != NativeString::npos ||
      value.find(zero) != NativeString::npos)
    return false;
  Changes& changed = changes();
  std::lock_guard<std::mutex> lock(changed.mutex);
  changed.values[name] = value.empty() ? std::nullopt : std::optional<NativeString>(value);
  return true;
}

}  // namespace _Util
