// Downloads one package with the launcher's own path (downloadItem: the CDN
// host loop, the size check, the ".part" file or the ranges over several
// connections, progress to the driver, the final replace), for
// bench/download.sh and bench/network.sh to set beside curl and aria2c.
//
//   download_bench CDN_BASES URL_PATH SIZE DESTINATION [CONNECTIONS]
//
// CDN_BASES is one base URL or several, comma-separated, tried in order.
// CONNECTIONS (default: the launcher's default) sets how many connections a
// package over the ranges threshold gets; 1 is the one-connection path. For
// each host that delivers bytes, it prints when its first byte arrived
// ("first byte from BASE at S s"), counted from the start.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "BenchDriver.h"
#include "Launcher/Log/Log.h"
#include "Launcher/Transport/Download/Download.h"
#include "Launcher/Transport/Http/TransferSettings.h"
#include "Launcher/Transport/ServerList/URLConfig.h"

namespace {

const auto g_start = std::chrono::steady_clock::now();

// Notes which host the loop tries (from its log line) and the first byte
// that arrives after each try.
class FirstByteDriver : public ProgressDriver {
 public:
  void tried(const std::string& url) {
    std::lock_guard<std::mutex> lock(mutex_);
    host_ = url;
    announced_ = false;
  }

  void postProgress(float fraction) override {
    ProgressDriver::postProgress(fraction);
    std::lock_guard<std::mutex> lock(mutex_);
    if (announced_ || fraction <= 0.0f) return;
    announced_ = true;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - g_start).count();
    std::printf("first byte from %s at %.3f s\n", host_.c_str(), seconds);
  }

 private:
  std::mutex mutex_;
  std::string host_;
  bool announced_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5 && argc != 6) {
    std::fprintf(stderr, "usage: %s CDN_BASES URL_PATH SIZE DESTINATION [CONNECTIONS]\n", argv[0]);
    return 2;
  }
  FirstByteDriver driver;
  Launcher::addLogSink([&driver](_Util::LogLevel, const char* message) {
    const std::string line = message;
    const std::string prefix = "try to download url : ";
    if (line.rfind(prefix, 0) == 0) driver.tried(line.substr(prefix.size()));
  });
  if (argc == 6) {
    Launcher::TransferSettings settings;
    settings.connections = std::atoi(argv[5]);
    Launcher::setTransferSettings(settings);
  }
  const std::string bases = argv[1];
  for (size_t start = 0; start <= bases.size();) {
    const size_t comma = bases.find(',', start);
    Launcher::URLConfig::cdnURLs().add(bases.substr(start, comma - start), false);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  const Launcher::DownloadItem item{argv[2], std::strtoull(argv[3], nullptr, 10)};
  const Launcher::RESULT_CODE result = Launcher::downloadItem(item, argv[4], false);
  if (result != Launcher::SUCCESS || driver.lastProgress() != 1.0f) {
    std::fprintf(stderr, "download failed: %s, progress %g\n", Launcher::resultCodeName(result),
                 static_cast<double>(driver.lastProgress()));
    return 1;
  }
  return 0;
}
