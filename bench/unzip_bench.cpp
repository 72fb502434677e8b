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

#include "BenchDriver.h"
#include "Launcher/Transport/Zip/Unzip.h"

namespace {

class CountingDriver : public BenchDriver {
 public:
  unsigned long long progressReports = 0;

  void postProgress(float) override { ++progressReports; }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s ARCHIVE FOLDER\n", argv[0]);
    return 2;
  }
  const std::filesystem::path archive = std::filesystem::absolute(argv[1]);
  const std::filesystem::path folder = std::filesystem::absolute(argv[2]) / "";
  CountingDriver driver;
  const Launcher::RESULT_CODE result = Launcher::unzip(archive.native(), folder.native());
  std::fprintf(stderr, "%s, %llu progress reports\n", Launcher::resultCodeName(result), driver.progressReports);
  return result == Launcher::SUCCESS ? 0 : 1;
}
