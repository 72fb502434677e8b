#include "Launcher/Update/UpdateInfo.h"

#include "Launcher/Diagnostics/LogReporter.h"
#include "Launcher/Transport/Http/FetchText.h"
#include "Launcher/Transport/ServerList/Placeholders.h"
#include "Launcher/Transport/ServerList/URLConfig.h"
#include "Launcher/Update/ManifestTrust.h"
#include "Util/JsonText.h"
#include "Util/Text.h"

namespace Launcher {

namespace {

// The returned pointer belongs to the JSON value and is valid only as long as its document. A
// missing member and one that is not a string both give null.
const char* stringMember(const rapidjson::Value& object, const char* key) {
  const auto member = object.FindMember(key);
  return member != object.MemberEnd() && member->value.IsString() ? member->value.GetString() : nullptr;
}

// `base` must be empty or end in a slash, since the file name is appended as it is. Missing
// members don't reject the item: without "file" the URL is just the base.
CUpdateINFO::Item itemFrom(const rapidjson::Value& object, const std::string& base) {
  CUpdateINFO::Item item;
  const char* file = stringMember(object, "file");
  item.url = base + (file != nullptr ? file : "");
  // A whole number of bytes, 64 bits wide: packages of 4 GiB and more exist.
  // A negative or fractional size, or none, is unknown.
  const auto size = object.FindMember("size");
  if (size != object.MemberEnd() && size->value.IsUint64()) item.size = size->value.GetUint64();
  const char* checksum = stringMember(object, "checksum");
  item.checksum = checksum != nullptr ? checksum : "";
  item.type = parseItemType(stringMember(object, "type"));
  return item;
}

}  // namespace

int32_t parseItemType(const char* text) { return text != nullptr && _Util::equalsIgnoreCase(text, "rtp") ? 0 : 1; }

std::string manifestFolder(const std::string& path) {
  // Keeps size() - 1 below from wrapping around on an empty path.
  if (path.size() < 2) return {};
  // The first index tested is size() - 2, which is how a trailing separator is ignored.
  // "/cdn/game/update.json" gives "/cdn/game", and "/cdn/game/" gives "/cdn".
  for (size_t i = path.size() - 1; i-- > 0;) {
    if (path[i] == '/' || path[i] == '\\') {
      std::string folder = path.substr(0, i + 1);
      while (!folder.empty() && folder.back() == '/') folder.pop_back();
      return folder;
    }
  }
  return {};
}

// Component 0 makes the base constructor bind the members without loading an installed record.
CUpdateINFO::CUpdateINFO() : CVersionInfo(static_cast<UPDATE>(0)) {}

void CUpdateINFO::clear() {
  CVersionInfo::clear();
  full = Item();
  patches.clear();
  indexes.clear();
  currentPath.clear();
  preferredHost.clear();
}

RESULT_CODE CUpdateINFO::loadDocument(const rapidjson::Value& root) {
  // Runs first because the bound `version` is needed for the package base below.
  CJsonMapper::loadDocument(root);
  if (!root.IsObject()) return INVALID_FORMAT;
  const auto update = root.FindMember("update");
  if (update == root.MemberEnd() || !update->value.IsObject()) return INVALID_FORMAT;
  updateKind = parseItemType(stringMember(root, "type"));

  const char* pathTemplate = stringMember(update->value, "path");
  // Builds the folder URL of one package version, ending in exactly one slash unless it is empty.
  // With the template "{{currentPath}}/{{version}}", currentPath "/cdn/game" and version "1.2.0"
  // it gives "/cdn/game/1.2.0/".
  const auto packageBase = [&](const std::string& packageVersion) {
    std::string base = expandPlaceholders(pathTemplate);
    replaceAll(base, "{{currentPath}}", currentPath.c_str());
    replaceAll(base, "{{version}}", packageVersion.c_str());
    while (!base.empty() && base.back() == '/') base.pop_back();
    if (!base.empty()) base += '/';
    return base;
  };
  // The full package and all patches lie in the folder of the offered version, whichever version a
  // patch starts from.
  const std::string base = packageBase(version);

  const auto fullMember = update->value.FindMember("full");
  if (fullMember != update->value.MemberEnd() && fullMember->value.IsObject()) full = itemFrom(fullMember->value, base);
  const auto from = update->value.FindMember("from");
  if (from != update->value.MemberEnd() && from->value.IsObject()) {
    // The member name is the version the patch upgrades from. Entries that are not objects are
    // skipped, and a repeated name keeps the last one.
    for (const auto& patch : from->value.GetObject())
      if (patch.value.IsObject()) patches[patch.name.GetString()] = itemFrom(patch.value, base);
  }
  // Each version's index lies in that version's package folder.
  const auto index = update->value.FindMember("index");
  if (index != update->value.MemberEnd() && index->value.IsObject()) {
    for (const auto& entry : index->value.GetObject())
      if (entry.value.IsObject())
        indexes[entry.name.GetString()] = itemFrom(entry.value, packageBase(entry.name.GetString()));
  }
  return SUCCESS;
}

// Judges one host's answer. The signature comes first, then the parse, then the component name,
// and the signed acceptance last because it is given the filled object. After a refusal the object
// may still hold parts of the refused manifest, so only SUCCESS makes its content usable.
RESULT_CODE CUpdateINFO::onManifest(const char* body, const char* url, const std::string& path, UPDATE component) {
  // Each host's answer stands alone: no package of a refused one may remain
  // beside those of the one that is taken.
  const std::string folder = currentPath;
  // Also empties currentPath, which loadDocument needs, hence the copy taken before and put back
  // after.
  clear();
  currentPath = folder;
  // A signed release is checked before its text is parsed at all.
  uint64_t signedAt = 0;
  if (manifestsMustBeSigned()) {
    const RESULT_CODE verified = verifyManifestSignature(component, body, url, path, signedAt);
    if (verified != SUCCESS) return verified;
  }
  rapidjson::Document document;
  // Unreadable JSON and a missing "update" object share the event below; its "ret" tells them
  // apart.
  const RESULT_CODE code = _Util::parseJson(body, document) ? loadDocument(document) : FAIL_TO_PARSE_JSON;
  if (code != SUCCESS) {
    Event event;
    beginEvent(event, "error", "loadRemote.parseError");
    addString(event, "update_type", updateName(component));
    addString(event, "ret", resultCodeName(code));
    addString(event, "content", body);
    addString(event, "fullURL", url);
    LogReporter::enQueue(event, false);
    return code;
  }
  // A well-formed manifest of another component is refused here, before its packages can be used
  // for this one. Letter case doesn't matter.
  if (!_Util::equalsIgnoreCase(name, updateName(component))) {
    Event event;
    beginEvent(event, "error", "loadRemote.version_name_mismatch");
    addString(event, "update_type", updateName(component));
    addString(event, "update_type.remote", name.c_str());
    addString(event, "fullURL", url);
    LogReporter::enQueue(event, false);
    return MISMATCH_VERSION_NAME;
  }
  return manifestsMustBeSigned() ? acceptSignedManifest(component, *this, signedAt, path, url) : SUCCESS;
}

RESULT_CODE CUpdateINFO::loadRemote(URLConfig::TFallbacks<std::string>& hosts, UPDATE component) {
  clear();
  const std::string path = UpdateJSONs::instance().path(component);
  // Set before the fetch starts, as onManifest carries this value over from host to host.
  currentPath = manifestFolder(path);
  const RESULT_CODE result = URLConfig::fetchWithFallbacks(hosts, path.c_str(), [&](const char* url) {
    const RESULT_CODE code = fetchText(
        url, 30, [&](const char* body, const char* fullUrl) { return onManifest(body, fullUrl, path, component); });
    // Must follow fetchText, because onManifest clears preferredHost for each answer it handles.
    if (code == SUCCESS) preferredHost = hosts.current;
    return code;
  });
  // Only a refused signed release ends the host loop with this code.
  if (result == FAIL_TO_LOAD_REMOTE_VERSION) {
    Event event;
    beginEvent(event, "error", "loadRemote.fail");
    addString(event, "type", updateName(component));
    addString(event, "updateJSON", path.c_str());
    LogReporter::enQueue(event, false);
  }
  return result;
}

}  // namespace Launcher
