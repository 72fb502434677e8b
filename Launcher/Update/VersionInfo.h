// The installed version of a component: a small JSON record per component
// ("update": name, version, path, arch). The launcher's own record is built
// into the executable; the others are files beside the components.
//
// Thread-safety: none. Records are used by the update thread, and by the
// exit event or the check command, which never run at the same time.
#pragma once

#include <string>

#include "Launcher/Base/JsonMapper.h"

// Every launcher executable carries its built-in version a second time as
// plain text, this prefix followed by the version and a NUL, so that tools
// read the version of a launcher file without running it.
#define LAUNCHER_VERSION_MARK_PREFIX "\x01launcher-version:"

namespace Launcher {

class CVersionInfo : public CJsonMapper {
 public:
  // Binds the members and loads the component's record; component 0 makes an
  // empty record that belongs to no component.
  explicit CVersionInfo(UPDATE component);
  ~CVersionInfo() override = default;

  // Remembers the path, then loads as the base does.
  RESULT_CODE loadFile(const _Util::NativeString* path) override;

  // Takes the version of an installed manifest and the name of the folder it
  // went into (empty folder: empty path).
  void adoptManifest(const CVersionInfo& manifest, const _Util::NativeString& folder);

  UPDATE type;
  _Util::NativeString filePath;
  std::string name;
  std::string version;
  std::string path;
  std::string arch;
};

// The process-wide record of a component, read once on first request; null
// for a value outside 0..5.
CVersionInfo* versionRecord(UPDATE component);

}  // namespace Launcher
