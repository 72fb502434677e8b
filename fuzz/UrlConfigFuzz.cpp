// libFuzzer target for the server list: the cached file's unscrambling, the
// parse, the time stamp, the application of a document to the process-wide
// lists, and the containment of the image names it brings.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include <rapidjson/document.h>

#include "Launcher/Base/ContainedPath.h"
#include "Launcher/Transport/ServerList/Scramble.h"
#include "Launcher/Transport/ServerList/URLConfig.h"
#include "Util/JsonText.h"
#include "Util/Text.h"

namespace {

const Launcher::NativeString& imageFolder() {
  static const Launcher::NativeString folder = [] {
    const std::filesystem::path path = std::filesystem::temp_directory_path() / "url_config_fuzz";
    std::filesystem::create_directories(path);
    return path.native() + Launcher::NativeString(1, std::filesystem::path::preferred_separator);
  }();
  return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace Launcher::URLConfig;
  const std::string text = Launcher::unscramble(std::string(reinterpret_cast<const char*>(data), size));
  rapidjson::Document document;
  if (!_Util::parseJson(text.c_str(), document)) return 0;
  documentTimeStamp(document);
  imageMap().clear();
  applyURLConfig(document);
  for (const auto& image : imageMap()) Launcher::containedPath(imageFolder(), _Util::fromUtf8(image.first));
  return 0;
}
