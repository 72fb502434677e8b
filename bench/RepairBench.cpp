// Verifies and repairs the game the way the "repair" step does: the manifest
// loaded as the worker loads it, then every file of the installed version's
// index checked and the damaged ones fetched alone. bench/repair.sh sets it
// beside a full reinstall.
//
//   repair_bench CDN_BASE MANIFEST_PATH VERSION
//
// The installation is the folder this program lies in, as for launcher.exe:
// the game is its "Game" folder. Prints the result and the counts on stderr
// as "RESULT checked repaired bytes"; the exit code is 0 for SUCCESS.
#include <cstdio>

#include "BenchDriver.h"
#include "Launcher/Base/StoragePaths.h"
#include "Launcher/Transport/ServerList/URLConfig.h"
#include "Launcher/Update/ManifestLoader.h"
#include "Launcher/Update/Repair.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s CDN_BASE MANIFEST_PATH VERSION\n", argv[0]);
    return 2;
  }
  ProgressDriver driver;
  Launcher::URLConfig::cdnURLs().add(argv[1], false);
  Launcher::UpdateJSONs::instance().appGamePath = argv[2];
  Launcher::_UpdateLoader::Async* loader = Launcher::manifestLoader(Launcher::app_game);
  loader->start();
  Launcher::RepairCounts counts;
  Launcher::RESULT_CODE result = loader->wait();
  if (result == Launcher::SUCCESS)
    result = Launcher::repairFolder(Launcher::app_game, loader->info, argv[3],
                                    Launcher::componentDir(Launcher::app_game), counts);
  Launcher::clearManifestLoaders();
  std::fprintf(stderr, "%s %llu %llu %llu\n", Launcher::resultCodeName(result),
               static_cast<unsigned long long>(counts.checked), static_cast<unsigned long long>(counts.repaired),
               static_cast<unsigned long long>(counts.bytesFetched));
  return result == Launcher::SUCCESS ? 0 : 1;
}
