/*
 * Searches the compiled-in table in order and copies the first entry with the requested id.
 */
#include "Launcher/Brand/EmbeddedResources.h"
#include "Launcher/Brand/Resources.h"

namespace Launcher {

std::string readResourceText(int id) {
  for (size_t i = 0; i < kEmbeddedResourceCount; ++i) {
    const EmbeddedResource& resource = kEmbeddedResources[i];
    // The explicit size keeps zero bytes in the data from ending the copy early.
    if (resource.id == id) return std::string(reinterpret_cast<const char*>(resource.data), resource.size);
  }
  return {};
}

}  // namespace Launcher
