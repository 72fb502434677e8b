// Downloads one package with the launcher's own path (downloadItem: the CDN
// host loop, the size check, the ".part" file, progress to the driver, the
// final replace), for bench/download.sh to set beside curl.
//
//   download_bench CDN_BASE URL_PATH SIZE DESTINATION
#include <cstdio>
#include <cstdlib>
#include <string>

#include "BenchDriver.h"
#include "Launcher/Transport/Download.h"
#include "Launcher/Transport/URLConfig.h"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s CDN_BASE URL_PATH SIZE DESTINATION\n", argv[0]);
    return 2;
  }
  ProgressDriver driver;
  Launcher::URLConfig::cdnURLs().add(argv[1], false);
  const Launcher::DownloadItem item{argv[2], static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10))};
  const Launcher::RESULT_CODE result = Launcher::downloadItem(item, argv[4], false);
  if (result != Launcher::SUCCESS || driver.lastProgress() != 1.0f) {
    std::fprintf(stderr, "download failed: %s, progress %g\n", Launcher::resultCodeName(result),
                 static_cast<double>(driver.lastProgress()));
    return 1;
  }
  return 0;
}
