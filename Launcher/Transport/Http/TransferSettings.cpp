#include "Launcher/Transport/Http/TransferSettings.h"

#include <charconv>
#include <mutex>
#include <optional>

#include "Launcher/Base/Config.h"

namespace Launcher {

namespace {

std::mutex g_mutex;
TransferSettings g_settings;

// The whole text as a number within [low, high].
std::optional<long> numberIn(const std::string& text, long low, long high) {
  long value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < low || value > high)
    return std::nullopt;
  return value;
}

}  // namespace

void setTransferSettings(const TransferSettings& settings) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_settings = settings;
}

TransferSettings transferSettings() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_settings;
}

TransferSettings transferSettingsOf(const Config& config) {
  TransferSettings settings;
  if (auto value = numberIn(config.connections, 1, kMaxConnections)) settings.connections = static_cast<int>(*value);
  if (auto value = numberIn(config.lowSpeedLimit, 1, 1L << 30)) settings.lowSpeedBytes = *value;
  if (auto value = numberIn(config.lowSpeedTime, 1, 24 * 3600)) settings.lowSpeedSeconds = *value;
  return settings;
}

}  // namespace Launcher
