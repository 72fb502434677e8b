// Downloads one package with the launcher's own path (downloadItem: the CDN
// host loop, the size check, the ".part" file, progress to the driver, the
// final replace), for bench/download.sh to set beside curl.
//
//   download_bench CDN_BASE URL_PATH SIZE DESTINATION
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "Launcher/MainProcess.h"
#include "Launcher/Transport/Download.h"
#include "Launcher/Transport/URLConfig.h"

namespace {

// Takes the progress as the window would: only the latest value counts.
class BenchDriver : public Launcher::MainProcess {
 public:
  BenchDriver() { makeCurrent(); }
  float lastProgress() const { return progress_.load(); }

  void postProgress(float fraction) override { progress_.store(fraction); }
  void postResult(Launcher::RESULT_CODE) override {}
  bool acquireSingleInstance() override { return true; }
  void releaseSingleInstance() override {}
  void setBusyAnimation(bool) override {}
  void showMessage(const Launcher::NativeString&, const Launcher::NativeString&) override {}
  void postClose() override {}
  Launcher::ArgList splitCommandLine() override { return {}; }
  Launcher::RESULT_CODE checkGameRunning() override { return Launcher::SUCCESS; }
  Launcher::RESULT_CODE relaunchSelf(const Launcher::ArgList&) override { return Launcher::SUCCESS; }
  Launcher::RESULT_CODE relaunchFromInstance(const Launcher::ArgList&) override { return Launcher::SUCCESS; }
  Launcher::RESULT_CODE startAppLoader(const Launcher::ArgList&) override { return Launcher::SUCCESS; }

 private:
  std::atomic<float> progress_{0.0f};
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s CDN_BASE URL_PATH SIZE DESTINATION\n", argv[0]);
    return 2;
  }
  BenchDriver driver;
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
