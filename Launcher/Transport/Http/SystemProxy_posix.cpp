#include <mutex>
#include <optional>

#include "Launcher/Log/Log.h"
#include "Launcher/Transport/Http/SystemProxy.h"
#include "Util/Environment.h"

namespace Launcher {

namespace {

// The first of the variables libcurl would read for an https URL.
std::optional<std::string> environmentProxy() {
  for (const char* name : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
    const auto value = _Util::getEnv(name);
    if (value && !value->empty()) return *value;
  }
  return std::nullopt;
}

}  // namespace

// libcurl takes the proxy from the environment by itself; the log says which
// one that is whenever it changes, so that a support desk sees why requests
// go where they go.
void useSystemProxy(CURL*, const std::string&) {
  static std::mutex mutex;
  static std::string logged;
  const auto proxy = environmentProxy();
  const auto bypass = _Util::getEnv("no_proxy");
  const auto bypassUpper = _Util::getEnv("NO_PROXY");
  const std::string noProxy = bypass ? *bypass : bypassUpper ? *bypassUpper : "";
  const std::string line = proxy ? "proxy from the environment : " + withoutCredentials(*proxy) + ", no_proxy \"" +
                                       noProxy + "\""
                                 : "no proxy in the environment";
  std::lock_guard<std::mutex> lock(mutex);
  if (line == logged) return;
  // Nothing to say until a proxy shows up.
  if (logged.empty() && !proxy) return;
  logged = line;
  Log("%s", line.c_str());
}

}  // namespace Launcher
