// Access to the process environment in the native string type. Changes apply
// to later reads through getEnv and to the processes this one starts.
//
// Thread-safety: every function is safe from any thread.
#pragma once

#include <optional>

#include "Util/NativeString.h"

namespace _Util {

// The variable's value, or nothing when it is not set.
std::optional<NativeString> getEnv(const NativeString& name);

}  // namespace _Util

namespace _Util {

// Removes the variable from the process environment.
void unsetEnv(const NativeString& name);

// Sets the variable for this process and the processes it starts; an empty
// value removes it. False when the environment refused the change.
bool setEnv(const NativeString& name, const NativeString& value);

}  // namespace _Util
