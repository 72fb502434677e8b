// The brand documents compiled into the executable on platforms without a
// resource section. Read-only after static initialisation.
#pragma once

#include <cstddef>

namespace Launcher {

struct EmbeddedResource {
  int id;
  const unsigned char* data;
  size_t size;
};

extern const EmbeddedResource kEmbeddedResources[];
extern const size_t kEmbeddedResourceCount;

}  // namespace Launcher
