// The Windows side of the process environment: what a started process gets.
//
// Thread-safety: safe from any thread, like the rest of Util/Environment.h.
#pragma once

#include <string>

namespace _Util {

// The inherited environment with this process's setEnv and unsetEnv changes,
// as CreateProcessW's Unicode environment block: "NAME=value" entries, each
// ending with a zero, sorted by name ignoring case, and a final zero.
std::wstring environmentBlockForChild();

}  // namespace _Util
