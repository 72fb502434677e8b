#include "Launcher/Transport/ServerList/URLConfig.h"

#include <algorithm>
#include <vector>

#include "Launcher/Base/StoragePaths.h"
#include "Launcher/Base/TransferHost.h"
#include "Launcher/Log/Log.h"
#include "Launcher/Transport/Http/StalledHosts.h"
#include "Launcher/Transport/ServerList/Placeholders.h"
#include "Launcher/Transport/ServerList/Scramble.h"
#include "Util/File.h"
#include "Util/JsonText.h"
#include "Util/Text.h"

namespace Launcher {

UpdateJSONs::UpdateJSONs() {
  bind(launcherPath, "updates", "launcher");
  bind(appLoaderPath, "updates", "app_loader");
  bind(appComponentsPath, "updates", "app_components");
  bind(appModulesPath, "updates", "app_modules");
  bind(appGamePath, "updates", "app_game");
}

RESULT_CODE UpdateJSONs::fill(const Provider& provider) {
  const RESULT_CODE filled = CJsonMapper::fill(provider);
  if (filled != SUCCESS) return filled;
  for (std::string* path : {&launcherPath, &appLoaderPath, &appComponentsPath, &appModulesPath, &appGamePath})
    expandPlaceholders(*path);
  return SUCCESS;
}

const std::string& UpdateJSONs::path(UPDATE component) const {
  static const std::string empty;
  switch (component) {
    case launcher: return launcherPath;
    case app_loader: return appLoaderPath;
    case app_components: return appComponentsPath;
    case app_modules: return appModulesPath;
    case app_game: return appGamePath;
  }
  return empty;
}

namespace URLConfig {

void URLs::add(const std::string& value, bool selectIt) {
  TFallbacks<std::string>::add(expandPlaceholders(value.c_str()), selectIt);
}

URLs& portalURLs() {
  static URLs list;
  return list;
}

URLs& cdnURLs() {
  static URLs list;
  return list;
}

std::map<std::string, std::string>& imageMap() {
  static std::map<std::string, std::string> images;
  return images;
}

int64_t documentTimeStamp(const rapidjson::Value& document) {
  if (!document.IsObject()) return 0;
  const auto member = document.FindMember("time_stamp");
  if (member == document.MemberEnd()) return 0;
  const rapidjson::Value& value = member->value;
  if (value.IsInt64()) return value.GetInt64();
  if (value.IsUint64()) return static_cast<int64_t>(value.GetUint64());
  if (!value.IsString()) return 0;
  const char* p = value.GetString();
  while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\f' || *p == '\v') ++p;
  const bool negative = *p == '-';
  if (negative) ++p;
  uint64_t number = 0;
  for (; *p >= '0' && *p <= '9'; ++p) number = number * 10 + static_cast<uint64_t>(*p - '0');
  return negative ? -static_cast<int64_t>(number) : static_cast<int64_t>(number);
}

void loadHostList(const rapidjson::Value& urls, const char* key, URLs& list) {
  const auto member = urls.FindMember(key);
  if (member == urls.MemberEnd()) return;
  const rapidjson::Value& value = member->value;
  const auto addSecure = [&list](const rapidjson::Value& entry) {
    // Server lists, manifests, packages and images only travel over TLS.
    if (entry.IsString() && _Util::toLowerAscii(std::string(entry.GetString()).substr(0, 8)) == "https://")
      list.add(entry.GetString(), false);
  };
  if (value.IsString()) {
    list.clear();
    addSecure(value);
  } else if (value.IsArray() && !value.Empty()) {
    list.clear();
    for (const auto& entry : value.GetArray()) addSecure(entry);
  }
}

namespace {

void applyRum(const rapidjson::Value& rum) {
  const auto url = rum.FindMember("url");
  if (url == rum.MemberEnd() || !url->value.IsString()) return;
  const auto key = rum.FindMember("key");
  const std::string keyText = key != rum.MemberEnd() && key->value.IsString() ? key->value.GetString() : "";
  RumConfig& config = RumConfig::instance();
  {
    std::lock_guard<std::mutex> lock(config.mutex);
    bool changed = false;
    if (config.url != url->value.GetString()) {
      config.url = url->value.GetString();
      changed = true;
    }
    if (config.key != keyText) {
      config.key = keyText;
      changed = true;
    }
    if (!changed) return;
    ++config.revision;
  }
  const auto enabled = rum.FindMember("is_enable");
  config.isEnabled = enabled != rum.MemberEnd() && enabled->value.IsBool() && enabled->value.GetBool();

  if (CTransferHost* host = currentHost())
    host->setAppEnv(NSTR("QZ_RUM_CONFIG_JSON"), _Util::fromUtf8(_Util::compactJsonText(rum)));
}

void applyImages(const rapidjson::Value& document) {
  const auto resources = document.FindMember("in_game_resource");
  if (resources == document.MemberEnd() || !resources->value.IsObject()) return;
  const auto images = resources->value.FindMember("images");
  if (images == resources->value.MemberEnd() || !images->value.IsObject()) return;
  for (const auto& image : images->value.GetObject())
    if (image.value.IsString()) imageMap()[image.name.GetString()] = image.value.GetString();
}

}  // namespace

bool applyURLConfig(const rapidjson::Value& document) {
  if (!document.IsObject()) return false;
  bool result = false;
  const auto urls = document.FindMember("urls");
  if (urls != document.MemberEnd() && urls->value.IsObject()) {
    loadHostList(urls->value, "lorvo", portalURLs());
    loadHostList(urls->value, "cdn", cdnURLs());
    result = !portalURLs().known.empty();
  }
  const auto rum = document.FindMember("rum");
  if (rum != document.MemberEnd() && rum->value.IsObject()) applyRum(rum->value);
  applyImages(document);
  UpdateJSONs::instance().loadDocument(document);
  return result;
}

bool loadURLConfig(const std::string& embeddedText) {
  rapidjson::Document embedded;
  _Util::parseJson(embeddedText.c_str(), embedded);

  std::string scrambled;
  _Util::readFileText(joinPath(configDir(), NSTR("url_config.json")), scrambled);
  const std::string cachedText = unscramble(scrambled);
  rapidjson::Document cached;
  const bool cachedParsed = _Util::parseJson(cachedText.c_str(), cached);

  const auto scheme = cached.IsObject() ? cached.FindMember("scheme_version") : rapidjson::Value::MemberIterator();
  const bool cachedWins = cachedParsed && cached.IsObject() && scheme != cached.MemberEnd() &&
                          scheme->value.IsString() && std::string(scheme->value.GetString()) == "v1.4" &&
                          documentTimeStamp(cached) != 0 &&
                          documentTimeStamp(cached) >= documentTimeStamp(embedded);
  return applyURLConfig(cachedWins ? static_cast<const rapidjson::Value&>(cached) : embedded);
}

namespace {

// A cancelled request is final too: the next host's request would be made
// after the cancel and run on.
bool isFinal(RESULT_CODE result) {
  return result == SUCCESS || result == NOT_MODIFIED || result == RESOURCE_ALREADY_EXISTS ||
         result == FAIL_TO_RESUME_DOWNLOAD || result == USERCANCELED;
}

// Whether a host not yet tried by this loop has not stalled in this run.
bool freshHostPending(const TFallbacks<std::string>& hosts) {
  return std::any_of(hosts.pending.begin(), hosts.pending.end(),
                     [](const std::string& host) { return !host.empty() && !hasStalled(host); });
}

}  // namespace

RESULT_CODE fetchWithFallbacks(TFallbacks<std::string>& hosts, const char* path,
                               const std::function<RESULT_CODE(const char* url)>& attempt) {
  if (path == nullptr || *path == '\0') return INVALID_PARAM_TARGET;
  RESULT_CODE result = FAIL_TO_DOWNLOAD;
  // Tried after the others: they stalled before in this run (StalledHosts.h).
  std::vector<std::string> passedOver;
  const auto tryUrl = [&](const std::string& url) {
    Log("try to download url : %s", url.c_str());
    result = attempt(url.c_str());
    if (isFinal(result)) return true;
    if (!cancelRequested()) return false;
    result = USERCANCELED;
    return true;
  };
  for (;;) {
    if (hosts.current.empty()) hosts.next();
    const std::string url = hosts.current.empty() ? std::string() : hosts.current + path;
    if (url.empty()) {
      Log("try to download empty url %s", path);
    } else if (hasStalled(url) && freshHostPending(hosts)) {
      Log("passing over %s for now : it stalled before", url.c_str());
      passedOver.push_back(url);
    } else if (tryUrl(url)) {
      hosts.reset();
      return result;
    }
    if (!hosts.next()) break;
  }
  for (const std::string& url : passedOver)
    if (tryUrl(url)) break;
  hosts.reset();
  return result;
}

}  // namespace URLConfig
}  // namespace Launcher
