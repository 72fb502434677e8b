/*
 * Loads each component's manifest on its own thread and keeps one loader per component in a
 * registry. start launches the load, and wait joins it before reading the result, so info must not
 * be read between the two.
 */
#include "Launcher/Update/ManifestLoader.h"

#include <map>
#include <memory>

namespace Launcher {

bool CUpdateInfoLoader::start() { return false; }

RESULT_CODE CUpdateInfoLoader::wait() { return info.loadRemote(URLConfig::cdnURLs(), component); }

namespace _UpdateLoader {

Async::~Async() {
  if (thread_.joinable()) thread_.join();
}

bool Async::start() {
  // A finished load stays joinable until wait, so a repeated start before then changes nothing;
  // after wait it loads anew.
  if (thread_.joinable()) return true;
  hosts_ = URLConfig::cdnURLs();
  thread_ = std::thread([this] { result_ = info.loadRemote(hosts_, component); });
  return true;
}

RESULT_CODE Async::wait() {
  if (thread_.joinable()) thread_.join();
  return result_;
}

}  // namespace _UpdateLoader

namespace {

std::map<UPDATE, std::unique_ptr<_UpdateLoader::Async>>& loaders() {
  static std::map<UPDATE, std::unique_ptr<_UpdateLoader::Async>> registry;
  return registry;
}

}  // namespace

_UpdateLoader::Async* manifestLoader(UPDATE component) {
  if (component < launcher || component > app_game) return nullptr;
  auto& slot = loaders()[component];
  if (!slot) slot = std::make_unique<_UpdateLoader::Async>(component);
  return slot.get();
}

void clearManifestLoaders() { loaders().clear(); }

}  // namespace Launcher
