#include <stdlib.h>
#include <string.h>

#include <map>
#include <mutex>

#include "Util/Environment.h"
#include "Util/Environment_posix.h"

extern char** environ;

namespace _Util {

namespace {

// This process's changes, kept beside the inherited environment: setenv
// while other threads (libcurl, SDL, the reporter) call getenv is a data
// race, so the C library's environment is only ever read. A name mapped to
// nothing was removed.
struct Changes {
  std::mutex mutex;
  std::map<NativeString, std::optional<NativeString>> values;
};

Changes& changes() {
  static Changes instance;
  return instance;
}

}  // namespace

std::optional<NativeString> getEnv(const NativeString& name) {
  Changes& changed = changes();
  std::lock_guard<std::mutex> lock(changed.mutex);
  if (auto found = changed.values.find(name); found != changed.values.end()) return found->second;
  const char* value = ::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return NativeString(value);
}

void unsetEnv(const NativeString& name) {
  Changes& changed = changes();
  std::lock_guard<std::mutex> lock(changed.mutex);
  changed.values[name] = std::nullopt;
}

bool setEnv(const NativeString& name, const NativeString& value) {
  if (name.empty() || name.find('=') != NativeString::npos) return false;
  Changes& changed = changes();
  std::lock_guard<std::mutex> lock(changed.mutex);
  changed.values[name] = value.empty() ? std::nullopt : std::optional<NativeString>(value);
  return true;
}

std::vector<std::string> environmentForChild() {
  Changes& changed = changes();
  std::lock_guard<std::mutex> lock(changed.mutex);
  std::vector<std::string> out;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const char* equals = ::strchr(*entry, '=');
    const NativeString name = equals != nullptr ? NativeString(*entry, static_cast<size_t>(equals - *entry)) : NativeString(*entry);
    if (changed.values.count(name) == 0) out.emplace_back(*entry);
  }
  for (const auto& [name, value] : changed.values)
    if (value) out.push_back(name + "=" + *value);
  return out;
}

}  // namespace _Util
