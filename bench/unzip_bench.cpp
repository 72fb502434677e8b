// Extracts one package with the launcher's unzip(), on a driver that takes
// the progress reports the way the update thread hands them over, so that
// bench/unzip.sh can time it against other extractors.
//
//   unzip_bench ARCHIVE FOLDER
//
// Prints the result name and the number of progress reports on stderr; the
// exit code is 0 for SUCCESS.
#include <cstdio>
#include <filesystem>

#include "Launcher/MainProcess.h"
#include "Launcher/Transport/Unzip.h"

namespace {

class BenchDriver : public Launcher::MainProcess {
 public:
  BenchDriver() { makeCurrent(); }

  unsigned long long progressReports = 0;

  void postProgress(float) override { ++progressReports; }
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
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s ARCHIVE FOLDER\n", argv[0]);
    return 2;
  }
  const std::filesystem::path folder = std::filesystem::absolute(argv[2]);
  BenchDriver driver;
  const Launcher::RESULT_CODE result = Launcher::unzip(argv[1], folder.string() + "/");
  std::fprintf(stderr, "%s, %llu progress reports\n", Launcher::resultCodeName(result), driver.progressReports);
  return result == Launcher::SUCCESS ? 0 : 1;
}
