#include <limits.h>
#include <unistd.h>

#include <filesystem>

#include "Launcher/Base/StoragePaths.h"
#include "Launcher/Process/AppLaunch.h"
#include "Util/Text.h"

namespace Launcher {

bool findRunningAppLoader(const NativeString& directory) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string pid = entry.path().filename().string();
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
    char buffer[PATH_MAX];
    const ssize_t length = ::readlink(("/proc/" + pid + "/exe").c_str(), buffer, sizeof(buffer));
    // Processes of other users cannot be read and do not count.
    if (length <= 0) continue;
    const std::string path(buffer, static_cast<size_t>(length));
    const NativeString folder = parentFolder(path);
    if (_Util::equalsIgnoreCase(path.substr(folder.size()), kAppLoaderFile) &&
        _Util::equalsIgnoreCase(folder, directory))
      return true;
  }
  return false;
}

}  // namespace Launcher
