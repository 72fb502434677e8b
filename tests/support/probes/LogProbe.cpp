// log_probe THREADS LINES LENGTH: installs the file sink and logs LINES lines
// of LENGTH characters from each of THREADS threads. LENGTH 0 logs empty
// messages. The log folder is the storage folder, as for a launcher that
// needs no elevation.
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "Launcher/Base/StoragePaths.h"
#include "Launcher/Log/Log.h"

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  const int threads = std::atoi(argv[1]);
  const int lines = std::atoi(argv[2]);
  const int length = std::atoi(argv[3]);
  Launcher::setLogFolderSource([] { return Launcher::dataDir(); });
  Launcher::addLogSink(Launcher::fileLogSink);
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([=] {
      const std::string body(static_cast<size_t>(length), static_cast<char>('a' + t % 26));
      for (int i = 0; i < lines; ++i) {
        if (length == 0) {
          Launcher::Log("%s", "");
        } else {
          Launcher::Log("t%d n%d %s", t, i, body.c_str());
        }
      }
    });
  }
  for (auto& worker : workers) worker.join();
  return 0;
}
