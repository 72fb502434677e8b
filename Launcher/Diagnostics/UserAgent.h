// The HTTP User-Agent text that names this launcher and the system it runs
// on. Thread-safe.
#pragma once

#include <string>

namespace Launcher {

// "Mozilla/5.0 (<os name>; <os version>; x86) VKS.Launcher/<build version>".
std::string buildUserAgent();

}  // namespace Launcher
