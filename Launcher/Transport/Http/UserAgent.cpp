#include "Launcher/Transport/Http/UserAgent.h"

#include <mutex>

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

}  // namespace Launcher
