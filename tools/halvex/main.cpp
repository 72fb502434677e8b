// A stand-in for the client's application loader, for the demo and the
// end-to-end tests: it records what the launcher handed over (its arguments,
// its working folder, every QZ_ variable and the launcher's CF_ switches) in
// "launch-record.txt" beside itself, then exits. The record appears whole:
// it is written under another name and renamed.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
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
  const std::string path = folder + "launch-record.txt";
  std::ofstream record(path + ".tmp", std::ios::trunc);
  record << "cwd " << (::getcwd(cwd, sizeof(cwd)) != nullptr ? cwd : "?") << "\n";
  for (int i = 1; i < argc; ++i) record << "arg " << argv[i] << "\n";
  std::vector<std::string> variables;
  for (char** entry = environ; *entry != nullptr; ++entry)
    if (std::strncmp(*entry, "QZ_", 3) == 0 || std::strncmp(*entry, "CF_", 3) == 0) variables.emplace_back(*entry);
  std::sort(variables.begin(), variables.end());
  for (const std::string& variable : variables) record << "env " << variable << "\n";
  record.close();
  return record && std::rename((path + ".tmp").c_str(), path.c_str()) == 0 ? 0 : 1;
}
