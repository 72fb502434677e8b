#include "Launcher/Diagnostics/RumEndpoint.h"

#include <mutex>

#include "Launcher/Transport/ServerList/URLConfig.h"

namespace Launcher {

bool rumEndpoint(std::string& url, std::string& key, uint32_t& revision) {
  RumConfig& config = RumConfig::instance();
  if (!config.isEnabled) return false;
  std::lock_guard<std::mutex> lock(config.mutex);
  if (config.revision == revision) return false;
  url = config.url;
  key = config.key;
  revision = config.revision;
  return true;
}

}  // namespace Launcher
