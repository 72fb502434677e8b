// The process-wide HTTP user-agent text that the launcher's requests carry.
// Empty until the driver builds it at start-up; empty means no header.
//
// Thread-safety: both calls may be made from any thread.
#pragma once

#include <string>

namespace Launcher {

void setUserAgent(std::string text);
std::string userAgent();

// "Mozilla/5.0 (<system name>; <system version>; x86) VKS.Launcher/<build>".
std::string buildUserAgent();

}  // namespace Launcher
