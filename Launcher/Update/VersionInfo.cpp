/*
 * Loads the installed version record of a component and updates it after an install. The
 * constructor binds the JSON members first and then reads the built-in resource for the launcher
 * or the record file for other components.
 */
#include "Launcher/Update/VersionInfo.h"

#include "Launcher/Base/StoragePaths.h"
#include "Launcher/Brand/Resources.h"
#include "Launcher/Log/Log.h"
#include "Util/KeyInstance.h"
#include "Util/Text.h"

namespace Launcher {

CVersionInfo::CVersionInfo(UPDATE component) : type(component) {
  bind(name, "update", "name");
  bind(version, "update", "version");
  bind(path, "update", "path");
  bind(arch, "update", "arch");
  if (component == 0) return;
  if (component == launcher) {
    loadText(readResourceText(RESOURCE_LAUNCHER_VERSION).c_str());
  } else {
    const NativeString file = versionFilePath(component);
    // During construction this call resolves to CVersionInfo::loadFile, so filePath is set too.
    loadFile(&file);
  }
  // Gives a record that is missing or lacks a name the component's standard one.
  if (name.empty()) name = updateName(component);
}

RESULT_CODE CVersionInfo::loadFile(const _Util::NativeString* file) {
  Log("load from file : %s", file != nullptr ? _Util::toUtf8(*file).c_str() : "");
  // Stored before loading, so the path is known even when the load fails.
  filePath = file != nullptr ? *file : NativeString();
  return CJsonMapper::loadFile(file);
}

void CVersionInfo::adoptManifest(const CVersionInfo& manifest, const _Util::NativeString& folder) {
  if (&manifest != this) version = manifest.version;
  if (folder.empty()) {
    path.clear();
    return;
  }
  // The folder's own name: what follows the last separator, ignoring
  // trailing ones.
  const NativeString trimmed = asFolder(folder);
  const NativeString parent = parentFolder(trimmed);
  // The extra 1 drops the closing separator: with trimmed "/opt/game/" and parent "/opt/" it takes
  // 10 - 5 - 1 = 4 characters, "game".
  path = _Util::toUtf8(trimmed.substr(parent.size(), trimmed.size() - parent.size() - 1));
}

CVersionInfo* versionRecord(UPDATE component) {
  return _Util::TKeyInstance<UPDATE, CVersionInfo, 6>::instance(component);
}

}  // namespace Launcher
