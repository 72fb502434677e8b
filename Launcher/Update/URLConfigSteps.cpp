#include "Launcher/Update/URLConfigSteps.h"

#include <string>

#include <rapidjson/document.h>

#include "Launcher/Base/ContainedPath.h"
#include "Launcher/Base/FileSystem.h"
#include "Launcher/Base/JsonMapper.h"
#include "Launcher/Base/StoragePaths.h"
#include "Launcher/Transport/Download/CachedDownload.h"
#include "Launcher/Transport/Http/FetchText.h"
#include "Launcher/Transport/ServerList/Placeholders.h"
#include "Launcher/Transport/ServerList/Scramble.h"
#include "Launcher/Transport/ServerList/URLConfig.h"
#include "Launcher/Update/UpdateHost.h"
#include "Util/JsonText.h"
#include "Util/Text.h"

namespace Launcher::URLConfig {

namespace {

constexpr long kPortalSeconds = 5;

// A document fetched from each portal host in turn until one answers.
RESULT_CODE fetchFromPortal(const char* pathTemplate, const TextHandler& handler) {
  const std::string path = expandPlaceholders(pathTemplate);
  return fetchWithFallbacks(portalURLs(), path.c_str(),
                            [&handler](const char* url) { return fetchText(url, kPortalSeconds, handler); });
}

// Creates the folder and replaces the file; a failure only loses the copy.
void saveScrambled(const char* text, const NativeString& path) {
  const std::string bytes = scramble(text);
  CJsonMapper::writeFile(bytes.data(), bytes.size(), path);
}

}  // namespace

RESULT_CODE refreshURLConfig() {
  return fetchFromPortal(
      "/{{schemeVersion}}/vks/launcher?clientid={{clientId}}&os={{os}}&architecture={{architecture}}"
      "&launcherVersion={{launcherVersion}}&language={{language}}&environment={{environment}}&_={{timestamp}}",
      [](const char* body, const char*) {
        rapidjson::Document document;
        if (_Util::parseJson(body, document) && applyURLConfig(document))
          saveScrambled(body, joinPath(configDir(), NSTR("url_config.json")));
        // The host answered; an unusable answer is no reason to ask the next.
        return SUCCESS;
      });
}

void downloadInGameImages() {
  ensureDirectories(resourceDir());
  for (const auto& [name, urlTemplate] : imageMap()) {
    // The names come from the server list: one that would land outside the
    // resource folder is skipped.
    const NativeString destination = containedPath(resourceDir(), _Util::fromUtf8(name));
    if (destination.empty()) continue;
    const RESULT_CODE result = downloadCached(urlTemplate.c_str(), destination);
    if (result != SUCCESS || name != "Launcher_bg.bmp") continue;
    if (CUpdateHost* host = currentUpdateHost()) host->postBackgroundChanged();
  }
}

void fetchRoutes() {
  fetchFromPortal("/v1.5/routes/quill?clientid={{clientId}}&_={{timestamp}}", [](const char* body, const char*) {
    saveScrambled(body, joinPath(resourceDir(), NSTR("routes.json")));
    return SUCCESS;
  });
}

}  // namespace Launcher::URLConfig
