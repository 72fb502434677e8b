#include "Launcher/Diagnostics/UserAgent.h"

#include <algorithm>

#include "Launcher/BuildInfo.h"
#include "Launcher/Diagnostics/DeviceInfo.h"

namespace Launcher {

std::string buildUserAgent() {
  std::string text = "Mozilla/5.0 (" + osFullName() + "; " + osVersionText() + "; x86) VKS.Launcher/" + kBuildVersion;
  // The system's name comes from a file on POSIX; control characters would
  // break the header line.
  std::replace_if(
      text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }, ' ');
  return text;
}

}  // namespace Launcher
