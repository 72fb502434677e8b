// A stand-in for the client's application loader, for the demo and the
// end-to-end tests: it records what the launcher handed over (its arguments,
// its working folder and every QZ_ variable) in "launch-record.txt" beside
// itself, then exits.
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

int main(int argc, char** argv) {
  char self[PATH_MAX];
  const ssize_t length = ::readlink("/proc/self/exe", self, sizeof(self) - 1);
  if (length <= 0) return 1;
  std::string folder(self, static_cast<size_t>(length));
  folder.resize(folder.rfind('/') + 1);

  char cwd[PATH_MAX];
  std::ofstream record(folder + "launch-record.txt", std::ios::trunc);
  record << "cwd " << (::getcwd(cwd, sizeof(cwd)) != nullptr ? cwd : "?") << "\n";
  for (int i = 1; i < argc; ++i) record << "arg " << argv[i] << "\n";
  std::vector<std::string> variables;
  for (char** entry = environ; *entry != nullptr; ++entry)
    if (std::strncmp(*entry, "QZ_", 3) == 0) variables.emplace_back(*entry);
  std::sort(variables.begin(), variables.end());
  for (const std::string& variable : variables) record << "env " << variable << "\n";
  return record ? 0 : 1;
}
