// A stand-in for the client's application loader, for the demo and the
// end-to-end tests: it records what the launcher handed over in
// "launch-record.txt" beside itself (LaunchRecord.h), then exits.
#include <limits.h>
#include <unistd.h>

#include "LaunchRecord.h"

extern char** environ;

int main(int argc, char** argv) {
  char self[PATH_MAX];
  const ssize_t length = ::readlink("/proc/self/exe", self, sizeof(self) - 1);
  if (length <= 0) return 1;
  std::string folder(self, static_cast<size_t>(length));
  folder.resize(folder.rfind('/') + 1);

  char cwd[PATH_MAX];
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) environment.emplace_back(*entry);
  return writeLaunchRecord(folder, launchRecordText(::getcwd(cwd, sizeof(cwd)) != nullptr ? cwd : "?",
                                                    std::vector<std::string>(argv + 1, argv + argc), environment));
}
