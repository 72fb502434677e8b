// libFuzzer target for the update manifest: parse, the "update" section, the
// package base with its placeholders, the full item and the patches.
#include <cstddef>
#include <cstdint>
#include <string>

#include "Launcher/Update/UpdateInfo.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  Launcher::CUpdateINFO manifest;
  manifest.currentPath = "/prod/app/game";
  manifest.loadText(text.c_str());
  return 0;
}
