#include "Launcher/Lifecycle/LifecycleEvents.h"

#include "Launcher/Base/Config.h"
#include "Launcher/Base/StoragePaths.h"
#include "Launcher/Brand/BuildInfo.h"
#include "Launcher/Diagnostics/LogReporter.h"
#include "Launcher/Update/VersionInfo.h"
#include "Util/Text.h"

namespace Launcher {

namespace {

// The installed versions of the four client components, read now.
void addComponentVersions(Event& event) {
  for (UPDATE component : {app_loader, app_components, app_modules, app_game}) {
    const std::string key = std::string("version_") + updateName(component);
    addString(event, key.c_str(), versionRecord(component)->version.c_str());
  }
}

}  // namespace

void setCommonEventFields() {
  const Config& config = Config::instance();
  auto& fields = LogReporter::instance().commonFields();
  fields["LogSource"] = "VKS.launcher";
  fields["GameCode"] = "AA";
  fields["OS"] = kPlatformTelemetryName;
  fields["CIBuildVersion"] = kBuildVersion;
  fields["ClientId"] = config.clientId;
  fields["BrandID"] = config.brandId;
  fields["ServerZone"] = config.environment;
}

void queueStartEvent() {
  const Config& config = Config::instance();
  Event event;
  beginEvent(event, "track", "launcher.start");
  addString(event, "RunFilePath", _Util::toUtf8(launcherDir()).c_str());
  addString(event, "ConfigArch", config.arch.c_str());
  addString(event, "AppLoaderArch", config.appLoaderArch.c_str());
  addInteger(event, "isAutoDetectAppLoaderArch", config.isAutoDetectAppLoaderArch ? 1 : 0);
  addComponentVersions(event);
  LogReporter::enQueue(event, false);
}

void queueExitEvent(RESULT_CODE result) {
  Event event;
  beginEvent(event, "track", "launcher.exit");
  addString(event, "result", resultCodeName(result));
  addComponentVersions(event);
  LogReporter::enQueue(event, true);
}

void queueFileErrorEvent(const char* where, int32_t code, const char* description) {
  Event event;
  beginEvent(event, "error", "FileError");
  addString(event, "where", where);
  addInteger(event, "code", code);
  addString(event, "desc", description);
  LogReporter::enQueue(event, false);
}

}  // namespace Launcher
