#include "Launcher/Update/LauncherRelease.h"

#include "Launcher/Base/Checksum.h"
#include "Launcher/Base/JsonMapper.h"
#include "Launcher/Base/StoragePaths.h"
#include "Launcher/Log/Log.h"

namespace Launcher {

namespace {

class CReleaseRecord : public CJsonMapper {
 public:
  CReleaseRecord() {
    bind(release, "launcher", "release");
    bind(carries, "launcher", "carries");
  }

  std::string release;  // releaseId of the installed release
  std::string carries;  // version of the launcher it installed; empty until one ran
};

NativeString recordPath() { return dataDir().empty() ? NativeString() : dataDir() + NSTR("launcher_release.json"); }

// A release is its version and its full package: the same version published
// again with another executable is another release.
std::string releaseId(const CUpdateINFO& manifest) {
  return sha256Text(manifest.version + '\n' + manifest.full.url + '\n' + std::to_string(manifest.full.size) + '\n' +
                    manifest.full.checksum);
}

}  // namespace

bool isInstalledLauncherRelease(const CUpdateINFO& manifest, const std::string& runningVersion) {
  const NativeString path = recordPath();
  CReleaseRecord record;
  if (path.empty() || record.loadFile(&path) != SUCCESS || record.release != releaseId(manifest)) return false;
  if (record.carries.empty()) {
    record.carries = runningVersion;
    record.save(path);
  }
  return record.carries == runningVersion;
}

void rememberLauncherRelease(const CUpdateINFO& manifest) {
  CReleaseRecord record;
  record.release = releaseId(manifest);
  if (record.save(recordPath()) != SUCCESS) Log("fail to record the launcher release %s", manifest.version.c_str());
}

}  // namespace Launcher
