// The POSIX side of the process environment: what a started process gets.
//
// Thread-safety: safe from any thread, like the rest of Util/Environment.h.
#pragma once

#include <string>
#include <vector>

namespace _Util {

// The inherited environment with this process's setEnv and unsetEnv changes,
// as "NAME=value" texts for posix_spawn.
std::vector<std::string> environmentForChild();

}  // namespace _Util
