// registry_probe PREFIX COUNT: stores COUNT binary values named PREFIX0,
// PREFIX1, ... under HKCU "Software\Ostrel\probe", one write each, as another
// process would. Exit code 0 when every write succeeded.
#include <cstdlib>
#include <string>

#include "Launcher/Diagnostics/RegEditor.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const std::string prefix = argv[1];
  const int count = std::atoi(argv[2]);
  for (int i = 0; i < count; ++i) {
    Launcher::CRegEditor editor;
    if (editor.CreateKey(Launcher::RegRoot::CURRENT_USER, "Software\\Ostrel\\probe") != 0) return 1;
    const std::string name = prefix + std::to_string(i);
    if (editor.SetValue(name, Launcher::kRegBinary, std::string(name + '\0' + name)) != 0) return 1;
  }
  return 0;
}
