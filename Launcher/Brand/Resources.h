// The brand's built-in documents, by resource id. Thread-safe.
#pragma once

#include <string>

namespace Launcher {

enum ResourceId : int {
  RESOURCE_LAUNCHER_VERSION = 166,
  RESOURCE_LAUNCHER_CONFIG = 167,
  RESOURCE_URL_CONFIG = 168,
};

// The exact bytes built in; empty when the resource is missing or empty.
std::string readResourceText(int id);

}  // namespace Launcher
