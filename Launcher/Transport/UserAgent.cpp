#include "Launcher/Transport/UserAgent.h"

#include <algorithm>
#include <mutex>

#include "Launcher/Brand/BuildInfo.h"
#include "Launcher/Diagnostics/DeviceInfo.h"

namespace Launcher {

namespace {

std::mutex g_mutex;
std::string g_userAgent;

}  // namespace

void setUserAgent(std::string text) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_userAgent = std::move(text);
}

std::string userAgent() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_userAgent;
}

std::string buildUserAgent() {
  std::string text = "Mozilla/5.0 (" + osFullName() + "; " + osVersionText() + "; x86) VKS.Launcher/" + kBuildVersion;
  // The system's name comes from a file on POSIX; control characters would
  // break the header line.
  std::replace_if(
      text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }, ' ');
  return text;
}

}  // namespace Launcher
