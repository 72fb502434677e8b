#include "Launcher/Process/AppLaunch.h"

#include <cstdio>
#include <cstring>

#include "Launcher/Base/Config.h"
#include "Launcher/Base/FileSystem.h"
#include "Launcher/Base/StoragePaths.h"
#include "Launcher/Brand/BuildInfo.h"
#include "Launcher/Diagnostics/Identity.h"
#include "Launcher/Diagnostics/RegEditor.h"
#include "Launcher/Log/Log.h"
#include "Launcher/Process/LauncherPlacement.h"
#include "Launcher/Process/Process.h"
#include "Launcher/Update/VersionInfo.h"
#include "Util/Environment.h"
#include "Util/File.h"
#include "Util/Text.h"

namespace Launcher {

bool setProcessEnv(const NativeString& name, const NativeString& value) {
  const bool secret = name == NSTR("QZ_RUM_CONFIG_JSON");
  Log("runApp ENV %s=%s", _Util::toUtf8(name).c_str(), secret ? "" : _Util::toUtf8(value).c_str());
  return _Util::setEnv(name, value);
}

ArgList prepareAppLoaderHandOver(const std::map<NativeString, NativeString>& extra) {
  const Config& config = Config::instance();
  const struct {
    const _Util::NativeChar* variable;
    const std::string& value;
    const _Util::NativeChar* argument;
  } settings[] = {
      {NSTR("QZ_ENV_env"), config.environment, NSTR("env")},
      {NSTR("QZ_ENV_brand"), config.brandId, NSTR("brand")},
      {NSTR("QZ_ENV_clientId"), config.clientId, NSTR("clientId")},
      {NSTR("QZ_ENV_lang"), config.language, NSTR("lang")},
      {NSTR("QZ_ENV_tags"), config.tag, NSTR("tags")},
      {NSTR("QZ_ENV_atag"), config.atag, NSTR("atag")},
      {NSTR("QZ_ENV_brandName"), config.name, NSTR("brandName")},
      {NSTR("QZ_ENV_siteId"), config.siteId, NSTR("siteId")},
      {NSTR("QZ_ENV_pathId"), config.pathId, NSTR("pathId")},
      {NSTR("QZ_ENV_arch"), config.arch, NSTR("arch")},
  };
  ArgList arguments;
  for (const auto& setting : settings) {
    const NativeString value = _Util::fromUtf8(setting.value);
    // Quoted by the command-line rules, so a quote or a trailing backslash in
    // the value reaches the loader unchanged; a plain value reads name="value".
    if (!value.empty())
      arguments.push_back(NativeString(setting.argument) + NSTR("=") + quoteWindowsArgument(value, true));
    setProcessEnv(setting.variable, value);
  }
  Log("runApp %s", _Util::toUtf8(joinArguments(arguments)).c_str());

  const Identity& identity = Identity::instance();
  setProcessEnv(NSTR("QZ_RUM_UUID"), _Util::fromUtf8(identity.uuid));
  setProcessEnv(NSTR("QZ_RUM_PUID"), _Util::fromUtf8(identity.puid));
  setProcessEnv(NSTR("QZ_ENV_LAUNCHER_PATH"), launcherDir());
  setProcessEnv(NSTR("QZ_ENV_LAUNCHER_FILE_PATH"), launcherFilePath());
  setProcessEnv(NSTR("QZ_ENV_LAUNCHER_VERSION"), _Util::fromUtf8(kBuildVersion));
  for (const auto& [name, value] : extra) setProcessEnv(name, value);
  return arguments;
}

std::optional<std::string> validateInstalledFolder(UPDATE component, const CVersionInfo& installed) {
  if (installed.version.empty()) return "empty version";
  const NativeString folder = componentDir(component);
  if (folder.size() <= 3) return "invalid update path";
  if (!isDirectory(folder)) return "not exists path";
  return std::nullopt;
}

int32_t executableArchitecture(const NativeString& path) {
  std::FILE* file = _Util::openFile(path, "rb");
  if (file == nullptr) return 0;
  unsigned char header[64] = {};
  const size_t read = std::fread(header, 1, sizeof(header), file);
  int32_t result = 0;
  if (read >= 5 && std::memcmp(header, "\x7f" "ELF", 4) == 0) {
    result = header[4] == 1 ? 1 : header[4] == 2 ? 2 : 0;
  } else if (read == sizeof(header) && header[0] == 'M' && header[1] == 'Z') {
    const uint32_t offset = header[60] | header[61] << 8 | header[62] << 16 | uint32_t(header[63]) << 24;
    unsigned char pe[6] = {};
    if (std::fseek(file, static_cast<long>(offset), SEEK_SET) == 0 && std::fread(pe, 1, sizeof(pe), file) == 6 &&
        std::memcmp(pe, "PE\0\0", 4) == 0) {
      const unsigned machine = pe[4] | pe[5] << 8;
      result = machine == 0x14c ? 1 : machine == 0x8664 ? 2 : 0;
    }
  }
  std::fclose(file);
  return result;
}

int32_t appLoaderArchitecture(const NativeString& directory) {
  if (directory.empty()) return 0;
  const NativeString path = joinPath(directory, kAppLoaderFile);
  return isExistingFile(path) ? executableArchitecture(path) : 0;
}

bool isNewInstalled() {
  const Config& config = Config::instance();
  const std::string key = "Software\\Ostrel\\" + config.clientId + "\\" + config.pathId;
  return RegKeyRead(RegRoot::CURRENT_USER, key, "new_installed") == "ok";
}

}  // namespace Launcher
