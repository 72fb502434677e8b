// The process's own environment changes, kept beside the inherited
// environment: setting a variable of the C library's environment while
// other threads (libcurl, SDL, the reporter, the C runtime) read it is a data
// race, so the inherited environment is only ever read. getEnv, setEnv and
// unsetEnv (Util/Environment.h) go through here; a started process gets the
// inherited environment with these changes applied (Environment_posix.h,
// Environment_win.h).
//
// Thread-safety: every function is safe from any thread.
#pragma once

#include <map>
#include <optional>

#include "Util/NativeString.h"

namespace _Util {

// Names compared as the platform compares them: exactly on POSIX, without
// regard to case (in the ordinal order CreateProcessW sorts by) on Windows.
bool environmentNameLess(const NativeString& a, const NativeString& b);

struct EnvironmentNameLess {
  bool operator()(const NativeString& a, const NativeString& b) const { return environmentNameLess(a, b); }
};

// Name to value; a name mapped to nothing was removed.
using EnvironmentChanges = std::map<NativeString, std::optional<NativeString>, EnvironmentNameLess>;

// A copy of this process's changes.
EnvironmentChanges environmentChanges();

// The value the process inherited (or the platform set itself), or nothing.
std::optional<NativeString> inheritedEnv(const NativeString& name);

}  // namespace _Util
