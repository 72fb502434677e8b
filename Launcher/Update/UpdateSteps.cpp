#include "Launcher/Update/UpdateSteps.h"

#include <string>

#include "Launcher/Base/Config.h"
#include "Launcher/Base/FileSystem.h"
#include "Launcher/Base/StoragePaths.h"
#include "Launcher/Log/Log.h"
#include "Launcher/Update/AppDescriptor.h"
#include "Launcher/Update/ManifestLoader.h"
#include "Launcher/Update/URLConfigSteps.h"
#include "Util/Text.h"

namespace Launcher {

RESULT_CODE prepareStorage() {
  if (!ensureDirectories(configDir())) {
    Log("fail to force directory %s", _Util::toUtf8(configDir()).c_str());
    return FAIL_TO_INIT_STORAGE;
  }
  removeFile(dataDir() + NSTR("url_config.json"));
  URLConfig::refreshURLConfig();
  for (UPDATE component : {launcher, app_loader, app_components, app_modules, app_game})
    manifestLoader(component)->start();
  return SUCCESS;
}

RESULT_CODE fetchImagesAndRoutes() {
  URLConfig::downloadInGameImages();
  URLConfig::fetchRoutes();
  return SUCCESS;
}

RESULT_CODE checkBrandIds() {
  const Config& config = Config::instance();
  if (config.clientId.empty()) return INVALID_CLIENT_ID;
  if (config.pathId.empty()) return INVALID_PATH_ID;
  return SUCCESS;
}

void updateDescriptor() {
  const std::string version = readSwfVersion();
  std::string text;
  if (loadDescriptorTemplate(text)) updateAppDescriptor(version, std::move(text));
}

}  // namespace Launcher
