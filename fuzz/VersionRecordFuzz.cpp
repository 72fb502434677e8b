// libFuzzer target for the installed version record, read from a file as the
// launcher reads it (the parse in blocks), then saved again.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>

#include "Launcher/Update/VersionInfo.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::filesystem::path folder = [] {
    const auto path = std::filesystem::temp_directory_path() / "version_record_fuzz";
    std::filesystem::create_directories(path);
    return path;
  }();
  const _Util::NativeString input = (folder / "version.json").native();
  std::ofstream(input, std::ios::binary).write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  Launcher::CVersionInfo record(static_cast<Launcher::UPDATE>(0));
  if (record.loadFile(&input) == Launcher::SUCCESS) record.save((folder / "saved.json").native());
  return 0;
}
