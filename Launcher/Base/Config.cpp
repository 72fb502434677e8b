/*
 * Builds the brand configuration in two stages. Config::fill takes the values from the document,
 * rejects a missing brand or an unknown environment, and derives the defaults, the environment
 * code and the instance name. loadBrandConfig loads the document and then lays the profile file's
 * values over a fixed set of fields. Since arch can change in that second stage, the loader
 * architecture is resolved again at the end.
 */
#include "Launcher/Base/Config.h"

#include "Launcher/Brand/ProfileFile.h"
#include "Util/Text.h"

namespace Launcher {

namespace {

// The index is the environment code. Entry 0 is a placeholder for "unknown", and the loop bound in
// environmentCode has to follow the length of this list.
constexpr const char* kEnvironmentNames[] = {"", "live", "uat", "test", "dr"};

}  // namespace

Config::Config() {
  bind(brandId, "config", "brandId");
  bind(clientId, "config", "clientId");
  bind(siteId, "config", "siteId");
  bind(pathId, "config", "pathId");
  bind(environment, "config", "environment");
  bind(name, "config", "name");
  bind(appLoaderArch, "config", "appLoaderArch");
  bind(language, "config", "language");
  bind(tag, "config", "tag");
  bind(arch, "config", "arch");
  bind(atag, "config", "atag");
  bind(connections, "config", "connections");
  bind(lowSpeedLimit, "config", "low_speed_limit");
  bind(lowSpeedTime, "config", "low_speed_time");
}

RESULT_CODE Config::fill(const Provider& provider) {
  const RESULT_CODE filled = CJsonMapper::fill(provider);
  if (filled != SUCCESS) return filled;
  if (brandId.empty()) return INVALID_BRAND;
  // A missing environment means live, but one that is present and not recognised is an error.
  envCode = environment.empty() ? 1 : environmentCode(environment);
  if (envCode == 0) return INVALID_ENVIRONMENT;
  environment = kEnvironmentNames[envCode];
  brandId = _Util::toUpperAscii(brandId);
  if (name.empty()) name = brandId;
  if (language.empty()) language = "en";
  const std::string suffix = envCode == 1 ? "" : "_" + _Util::toUpperAscii(environment);
  // A pathId is used alone, without the suffix. Otherwise clientId "abc" gives "abc" for live and
  // "abc_UAT" for uat.
  instanceName = _Util::fromUtf8(!pathId.empty() ? pathId : clientId + suffix);
  resolveAppLoaderArch();
  return SUCCESS;
}

// Relies on arch alone and overwrites appLoaderArch on both branches, so it can be called again
// whenever arch changes.
void Config::resolveAppLoaderArch() {
  if (!arch.empty() && arch != "unified") {
    appLoaderArch = arch;
    isAutoDetectAppLoaderArch = false;
  } else {
    isAutoDetectAppLoaderArch = true;
    appLoaderArch = isOperatingSystem64Bit() ? "x64" : "x86";
  }
}

int32_t environmentCode(const std::string& text) {
  const std::string lower = _Util::toLowerAscii(text);
  for (int32_t code = 1; code <= 4; ++code)
    if (lower == kEnvironmentNames[code]) return code;
  return 0;
}

int32_t archCode(const std::string& text) {
  if (text == "x86") return 1;
  if (text == "x64") return 2;
  return 0;
}

std::string readIniValue(const _Util::NativeString& iniPath, const _Util::NativeString& key) {
  _Util::NativeString value = readProfileString(iniPath, NSTR("config"), key);
  // Cut before the conversion, so the limit counts native characters and the UTF-8 text may take
  // more bytes.
  if (value.size() > 260) value.resize(260);
  return _Util::toUtf8(value);
}

RESULT_CODE loadBrandConfig(Config& config, const std::string& document, const _Util::NativeString& iniPath) {
  const RESULT_CODE loaded = config.loadText(document.c_str());
  if (loaded != SUCCESS) return loaded;

  const struct {
    const _Util::NativeChar* key;
    std::string* field;
  } overrides[] = {{NSTR("language"), &config.language},
                   {NSTR("tag"), &config.tag},
                   {NSTR("arch"), &config.arch},
                   {NSTR("atag"), &config.atag},
                   {NSTR("connections"), &config.connections},
                   {NSTR("low_speed_limit"), &config.lowSpeedLimit},
                   {NSTR("low_speed_time"), &config.lowSpeedTime}};
  for (const auto& entry : overrides) {
    std::string value = readIniValue(iniPath, entry.key);
    // A missing or empty key keeps the value from the document, so the profile file cannot blank a
    // setting.
    if (!value.empty()) *entry.field = std::move(value);
  }
  const std::string forced = readIniValue(iniPath, NSTR("arch_override"));
  // arch_override is the way to insist on x86. With arch "x86" alone, a 64-bit system ends up with
  // "x64"; with arch_override "x86" it stays "x86". Other spellings, such as "X86", are ignored.
  if (archCode(forced) != 0) {
    config.arch = forced;
  } else if (archCode(config.arch) == 1) {
    // A plain x86 request is taken as "whatever fits this machine".
    config.arch = "unified";
  }
  config.resolveAppLoaderArch();
  return SUCCESS;
}

}  // namespace Launcher
