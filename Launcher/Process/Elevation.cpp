#include "Launcher/Process/Elevation.h"

#include <cstdio>

#include "Launcher/Base/FilePlacement.h"
#include "Launcher/Base/FileSystem.h"
#include "Util/File.h"

namespace Launcher {

int checkFolderWritable(const NativeString& folder) {
  if (isAdministrator()) return 2;
  if (folder.size() < 4) return 0;
  const NativeString probe = reserveName(folder + NSTR("_check4write"));
  if (probe.size() < 4) return 0;
  std::FILE* file = _Util::openFile(probe, "ab");
  if (file != nullptr) {
    std::fflush(file);
    std::fclose(file);
  }
  removeFile(probe);
  return file == nullptr ? 1 : 0;
}

}  // namespace Launcher
