#include "Launcher/Transport/ServerList/Placeholders.h"

#include <chrono>
#include <cstring>
#include <functional>
#include <iterator>

#include "Launcher/Base/Config.h"
#include "Launcher/Brand/BuildInfo.h"

namespace Launcher {

namespace {

std::function<std::string()>& launcherVersionSource() {
  static std::function<std::string()> source;
  return source;
}

std::string launcherVersion() { return launcherVersionSource() ? launcherVersionSource()() : std::string(); }

struct Placeholder {
  const char* token;
  std::string (*value)(const std::string& now);
};

const Placeholder* placeholders(size_t& count) {
  static const Placeholder table[] = {
      {"{{clientId}}", [](const std::string&) { return Config::instance().clientId; }},
      {"{{brandId}}", [](const std::string&) { return Config::instance().brandId; }},
      {"{{brandName}}", [](const std::string&) { return Config::instance().name; }},
      {"{{pathId}}", [](const std::string&) { return Config::instance().pathId; }},
      {"{{siteId}}", [](const std::string&) { return Config::instance().siteId; }},
      {"{{language}}", [](const std::string&) { return Config::instance().language; }},
      {"{{environment}}", [](const std::string&) { return Config::instance().environment; }},
      {"{{architecture}}", [](const std::string&) { return Config::instance().arch; }},
      {"{{appLoaderArch}}", [](const std::string&) { return Config::instance().appLoaderArch; }},
      {"{{launcherVersion}}", [](const std::string&) { return launcherVersion(); }},
      {"{{ciBuildVersion}}", [](const std::string&) { return std::string(kBuildVersion); }},
      {"{{timestamp}}", [](const std::string& now) { return now; }},
      {"{{os}}", [](const std::string&) { return std::string(kPlatformUrlName); }},
      {"{{schemeVersion}}", [](const std::string&) { return std::string("v1.4"); }},
  };
  count = std::size(table);
  return table;
}

}  // namespace

void setLauncherVersionSource(std::function<std::string()> source) { launcherVersionSource() = std::move(source); }

void expandPlaceholders(std::string& text) {
  if (text.find("{{") == std::string::npos) return;
  const std::string now = std::to_string(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
  size_t count = 0;
  const Placeholder* table = placeholders(count);
  std::string out;
  out.reserve(text.size());
  size_t position = 0;
  while (position < text.size()) {
    const size_t open = text.find("{{", position);
    if (open == std::string::npos) break;
    out.append(text, position, open - position);
    const Placeholder* match = nullptr;
    for (size_t i = 0; i < count && match == nullptr; ++i)
      if (text.compare(open, std::strlen(table[i].token), table[i].token) == 0) match = &table[i];
    if (match != nullptr) {
      out += match->value(now);
      position = open + std::strlen(match->token);
    } else {
      // Only one brace is consumed, so "{{{clientId}}" still finds its name.
      out += '{';
      position = open + 1;
    }
  }
  out.append(text, position, std::string::npos);
  text = std::move(out);
}

std::string expandPlaceholders(const char* text) {
  std::string out = text != nullptr ? text : "";
  expandPlaceholders(out);
  return out;
}

void replaceAll(std::string& text, const std::string& token, const char* value) {
  if (token.empty()) return;
  const std::string replacement = value != nullptr ? value : "";
  for (size_t at = text.find(token); at != std::string::npos; at = text.find(token, at + replacement.size()))
    text.replace(at, token.size(), replacement);
}

}  // namespace Launcher
