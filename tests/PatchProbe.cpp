// Runs applyRTP once and prints the result's name: patch_probe PATCH DIR.
#include <cstdio>

#include "Launcher/Transport/PatchApply.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  std::puts(Launcher::resultCodeName(Launcher::applyRTP(argv[1], argv[2])));
  return 0;
}
