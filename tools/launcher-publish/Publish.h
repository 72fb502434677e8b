// The two commands of launcher-publish: publishing one component version on a
// CDN folder, and writing a cached server list that points at it.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "Signing.h"

namespace publish {

struct ComponentRequest {
  std::string name;
  std::string version;
  std::filesystem::path source;
  std::filesystem::path cdn;
  std::optional<std::string> arch;
  bool replace = false;
  // Publishes a launcher package whose launcher.exe carries another version
  // (or none): for a publisher who knows why.
  bool anyLauncherVersion = false;
  std::string manifestPath;  // empty: the brand's default for `name`
  // A zip made by another tool, published as the full package instead of one
  // made from `source`; `source` should hold what it extracts to, since the
  // patches of later versions start from there.
  std::optional<std::filesystem::path> package;
  std::vector<SigningKey> signingKeys;  // none: the manifest goes out unsigned
  Launcher::ReleaseBinding binding;     // what the signature is for
  unsigned jobs = 0;                     // threads for zipping and patching; 0: one per core
  bool quiet = false;                    // no progress on standard error
  // How often a progress line is written when standard error is not a
  // terminal.
  std::chrono::milliseconds progressInterval{10000};
};

bool isComponentName(const std::string& name);

// The brand template of a component with the publisher's fixed placeholder
// values, without its query; empty when the brand has none.
std::string defaultManifestPath(const std::string& name);

// Returns 0 on success, 1 on failure (message already printed).
int publishComponent(const ComponentRequest& request);
// Signs a manifest already on the CDN for `binding`, served at
// `manifestPath` (empty: the brand's default for the component it names).
int signExisting(const std::filesystem::path& manifest, const std::string& manifestPath,
                 const Launcher::ReleaseBinding& binding, const std::vector<SigningKey>& keys);
int writeUrlConfig(const std::filesystem::path& out, const std::string& cdnBase, const std::string& portalBase);

}  // namespace publish
