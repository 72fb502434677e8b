// The process-wide HTTP user-agent text that the launcher's requests carry.
// Empty until the driver sets it at start-up (buildUserAgent in
// Launcher/Diagnostics/DeviceInfo.h); empty means no header.
//
// Thread-safety: both calls may be made from any thread.
#pragma once

#include <string>

namespace Launcher {

void setUserAgent(std::string text);
std::string userAgent();

}  // namespace Launcher
