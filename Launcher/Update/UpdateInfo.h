// The update manifest of one component: the version the CDN offers, the full
// package and the patches keyed by the version they upgrade from.
// loadRemote fetches it over a CDN host list and checks that it belongs to
// the expected component.
//
// Thread-safety: an instance is filled by one thread (a loader's) and read by
// the update thread only after that loader has been joined.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

#include "Launcher/Transport/ServerList/Fallbacks.h"
#include "Launcher/Update/VersionInfo.h"

namespace Launcher {

// 0 for "rtp" in any letter case, 1 (zip) for anything else.
int32_t parseItemType(const char* text);

class CUpdateINFO : public CVersionInfo {
 public:
  struct Item {
    std::string url;   // URL path, appended to a CDN base
    uint64_t size = 0;  // 0: unknown
    int32_t type = 1;   // 0 patch, 1 zip
    std::string checksum;
  };

  CUpdateINFO();
  ~CUpdateINFO() override = default;

  void clear() override;
  // INVALID_FORMAT without an "update" object.
  RESULT_CODE loadDocument(const rapidjson::Value& root) override;

  // Fetches the component's manifest from the first host that serves a valid
  // one; when the build trusts release keys, valid means signed by one of
  // them (ManifestTrust.h).
  RESULT_CODE loadRemote(URLConfig::TFallbacks<std::string>& hosts, UPDATE component);

  Item full;
  std::unordered_map<std::string, Item> patches;
  // The file index of each version that has one (FileIndex.h), keyed by the
  // version; "file" is taken relative to that version's package folder.
  std::unordered_map<std::string, Item> indexes;
  std::string currentPath;
  int32_t updateKind = 1;
  // The CDN base that served this manifest. Its packages are asked there
  // first: another host may hold another component's tree at the same paths.
  std::string preferredHost;

 private:
  // `path` is the manifest path the URL was made from.
  RESULT_CODE onManifest(const char* body, const char* url, const std::string& path, UPDATE component);
};

// The folder part of a manifest path: up to the last separator (a trailing
// one ignored), without trailing slashes; empty without a separator.
std::string manifestFolder(const std::string& path);

}  // namespace Launcher
