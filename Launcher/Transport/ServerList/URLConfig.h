// The server lists and what comes with them ("url_config.json"): portal and
// CDN hosts, the telemetry endpoint, manifest path templates and in-game
// images. The built-in copy is replaced by a newer cached or portal copy.
//
// Thread-safety: loaded on the main thread before workers start, refreshed on
// the update thread. Host lists carry no lock (one user at a time); RumConfig
// has its own mutex because the telemetry thread reads it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include <rapidjson/document.h>

#include "Launcher/Base/JsonMapper.h"
#include "Launcher/Transport/ServerList/Fallbacks.h"
#include "Util/Singleton.h"

namespace Launcher {

// Manifest path templates of the five components, expanded once per applied
// document.
class UpdateJSONs : public CJsonMapper, public _Util::TSingletone<UpdateJSONs> {
 public:
  UpdateJSONs();
  RESULT_CODE fill(const Provider& provider) override;
  // The template of a component; empty outside 1..5.
  const std::string& path(UPDATE component) const;

  std::string launcherPath;
  std::string appLoaderPath;
  std::string appComponentsPath;
  std::string appModulesPath;
  std::string appGamePath;
};

struct RumConfig : public _Util::TSingletone<RumConfig> {
  std::mutex mutex;
  std::string url;
  std::string key;
  uint32_t revision = 0;
  std::atomic<bool> isEnabled{false};
};

namespace URLConfig {

URLs& portalURLs();
URLs& cdnURLs();
// Image file name -> URL path template.
std::map<std::string, std::string>& imageMap();

// The time stamp of a document: an integer, or a decimal string with an
// optional minus sign read up to the first non-digit; 0 otherwise.
int64_t documentTimeStamp(const rapidjson::Value& document);

// Fills a host list from "urls".<key>, keeping https:// entries only.
void loadHostList(const rapidjson::Value& urls, const char* key, URLs& list);

// Applies a document; true when the portal list is not empty afterwards.
bool applyURLConfig(const rapidjson::Value& document);

// Applies the cached copy when it is "v1.4" and not older than the built-in
// one, else the built-in text. True when the portal list is not empty.
bool loadURLConfig(const std::string& embeddedText);

// Tries `attempt` with every host in turn until one gives a final answer
// (USERCANCELED among them).
RESULT_CODE fetchWithFallbacks(TFallbacks<std::string>& hosts, const char* path,
                               const std::function<RESULT_CODE(const char* url)>& attempt);

}  // namespace URLConfig
}  // namespace Launcher
