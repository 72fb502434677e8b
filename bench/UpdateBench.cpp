// Brings the game up to date the way the update worker does: the manifest
// loader started ahead, then updateComponent (version check, patch from the
// installed version or the full package, download with the CDN host loop,
// checksum, apply, version record). bench/update.sh sets it beside curl with
// zstd or unzip.
//
//   update_bench CDN_BASE MANIFEST_PATH
//
// The installation is the folder this program lies in, as for launcher.exe:
// the game is its "Game" folder, the patch library its libexpapply.so.
// Prints the result name on stderr; the exit code is 0 for SUCCESS. With
// VKS_LOG_LEVEL and VKS_LOG_PATH set it logs as the launcher does.
#include <cstdio>

#include "BenchDriver.h"
#include "Launcher/Log/Log.h"
#include "Launcher/Transport/ServerList/URLConfig.h"
#include "Launcher/Update/ComponentUpdate.h"
#include "Launcher/Update/ManifestLoader.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s CDN_BASE MANIFEST_PATH\n", argv[0]);
    return 2;
  }
  ProgressDriver driver;
  Launcher::addLogSink(Launcher::fileLogSink);
  Launcher::URLConfig::cdnURLs().add(argv[1], false);
  Launcher::UpdateJSONs::instance().appGamePath = argv[2];
  Launcher::manifestLoader(Launcher::app_game)->start();
  const Launcher::RESULT_CODE result = Launcher::updateComponent(Launcher::app_game);
  Launcher::clearManifestLoaders();
  std::fprintf(stderr, "%s, progress %g\n", Launcher::resultCodeName(result),
               static_cast<double>(driver.lastProgress()));
  return result == Launcher::SUCCESS ? 0 : 1;
}
