// The brand configuration: identity, environment, language and architecture,
// from the built-in brand document with "launcher.ini" overrides. One
// process-wide instance, loaded once by the driver on the main thread before
// other threads start; read-only afterwards.
#pragma once

#include <cstdint>
#include <string>

#include "Launcher/Base/JsonMapper.h"
#include "Util/NativeString.h"
#include "Util/Singleton.h"

namespace Launcher {

class Config : public CJsonMapper, public _Util::TSingletone<Config> {
 public:
  Config();
  ~Config() override = default;

  // Base fill, then validation and the derived values.
  RESULT_CODE fill(const Provider& provider) override;

  // Takes arch unless it is empty or "unified"; then the operating system's.
  void resolveAppLoaderArch();

  std::string brandId;
  std::string clientId;
  std::string siteId;
  std::string pathId;
  std::string environment;
  std::string name;
  std::string appLoaderArch;
  std::string language;
  std::string tag;
  std::string arch;
  std::string atag;
  // Transfer settings as written ("4", "1024", "30"); the transport reads
  // them (Launcher/Transport/Http/TransferSettings.h).
  std::string connections;
  std::string lowSpeedLimit;
  std::string lowSpeedTime;

  // 1 live, 2 uat, 3 test, 4 dr.
  int32_t envCode = 0;
  // The per-installation name of the temporary folder.
  _Util::NativeString instanceName;
  bool isAutoDetectAppLoaderArch = false;
};

// 1 live, 2 uat, 3 test, 4 dr, ignoring case; 0 for anything else.
int32_t environmentCode(const std::string& text);

// 1 "x86", 2 "x64" (exact); 0 for anything else.
int32_t archCode(const std::string& text);

// The value of a key in section "config" of a profile file, at most 260
// characters; empty when missing.
std::string readIniValue(const _Util::NativeString& iniPath, const _Util::NativeString& key);

// Loads the brand document, then applies the overrides of the profile file.
RESULT_CODE loadBrandConfig(Config& config, const std::string& document, const _Util::NativeString& iniPath);

// Whether the operating system is 64-bit (also under a 32-bit launcher).
bool isOperatingSystem64Bit();

}  // namespace Launcher
