// What launcher-publish signs a release for: the client id and environment
// of the brand whose launchers are to take it. They come from a brand
// folder's launcher_config.json, read as the launcher reads its own, or
// from the brand this tool is built with (the one its default manifest
// paths come from); an option replaces either value.
//
// Thread-safety: stateless.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "Launcher/Update/ReleaseSignature.h"

namespace publish {

struct BindingOptions {
  std::optional<std::filesystem::path> brandDir;
  std::optional<std::string> clientId;
  std::optional<std::string> environment;  // any case, as the brand document takes it
};

// Fills `binding`; returns an error text, empty on success.
std::string releaseBinding(const BindingOptions& options, Launcher::ReleaseBinding& binding);

}  // namespace publish
