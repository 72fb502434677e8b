#include "Launcher/Transport/Http/StalledHosts.h"

#include <mutex>
#include <set>

#include "Util/Text.h"

namespace Launcher {

namespace {

std::mutex g_mutex;
std::set<std::string> g_origins;

std::string originOf(const std::string& url) {
  const size_t scheme = url.find("://");
  const size_t hostStart = scheme == std::string::npos ? 0 : scheme + 3;
  return _Util::toLowerAscii(url.substr(0, url.find_first_of("/?#", hostStart)));
}

}  // namespace

void noteStalledHost(const std::string& url) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_origins.insert(originOf(url));
}

bool hasStalled(const std::string& url) {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_origins.count(originOf(url)) != 0;
}

void forgetStalledHosts() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_origins.clear();
}

}  // namespace Launcher
