/*
 * Works out the client id and environment a release is signed for. The values start from a brand
 * document, either the one in the given folder or the built-in resource, then each option present
 * replaces its own value, and the resulting pair is checked last.
 */
#include "BrandBinding.h"

#include "Launcher/Base/Config.h"
#include "Launcher/Brand/Resources.h"
#include "Util/Text.h"

namespace fs = std::filesystem;

namespace publish {

std::string releaseBinding(const BindingOptions& options, Launcher::ReleaseBinding& binding) {
  // Loading fills and checks the document as the launcher does: the same
  // canonical environment name, the same refusals.
  Launcher::Config brand;
  std::string source = "the built-in brand";
  Launcher::RESULT_CODE loaded = Launcher::SUCCESS;
  if (options.brandDir) {
    const fs::path document = *options.brandDir / "launcher_config.json";
    source = document.string();
    loaded = brand.loadFile(&document.native());
  } else {
    loaded = brand.loadText(Launcher::readResourceText(Launcher::RESOURCE_LAUNCHER_CONFIG).c_str());
  }
  if (loaded != Launcher::SUCCESS)
    return "cannot take the client id and environment from " + source + " (" + Launcher::resultCodeName(loaded) + ")";
  // From here `binding` is overwritten, so a caller that gets an error text must not use it.
  binding = {brand.clientId, brand.environment};
  if (options.clientId) binding.clientId = *options.clientId;
  if (options.environment) {
    // Only a recognised name gets past this, and it is stored in lower case: if UAT is accepted,
    // the binding holds uat.
    if (Launcher::environmentCode(*options.environment) == 0)
      return "unknown environment \"" + *options.environment + "\": live, uat, test or dr";
    binding.environment = _Util::toLowerAscii(*options.environment);
  }
  const std::string problem = Launcher::bindingProblem(binding);
  if (!problem.empty()) return "cannot sign for " + source + ": " + problem;
  return {};
}

}  // namespace publish
