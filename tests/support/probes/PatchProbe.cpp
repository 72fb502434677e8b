// Runs applyRTP once and prints the result's name: patch_probe PATCH DIR.
#include <cstdio>
#include <filesystem>

#include "Launcher/Transport/Patch/PatchApply.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const std::filesystem::path patch(argv[1]), dir(argv[2]);
  std::puts(Launcher::resultCodeName(Launcher::applyRTP(patch.native(), dir.native())));
  return 0;
}
