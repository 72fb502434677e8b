#include "Launcher/Update/AppDescriptor.h"


#include <rapidjson/document.h>

#include "Launcher/Base/FileSystem.h"
#include "Launcher/Base/StoragePaths.h"
#include "Launcher/Log/Log.h"
#include "Util/File.h"
#include "Util/JsonText.h"

namespace Launcher {

namespace {

NativeString templatePath() { return loaderDir() + NSTR("META-INF/AIR/application.template.xml"); }
NativeString descriptorPath() { return loaderDir() + NSTR("META-INF/AIR/application.xml"); }

bool readWhole(const NativeString& path, std::string& text) { return _Util::readFileText(path, text); }

}  // namespace

std::string readSwfVersion() {
  std::string text;
  if (readWhole(appStorageDir() + NSTR(".storage"), text)) {
    rapidjson::Document storage;
    if (_Util::parseJson(text.c_str(), storage) && storage.IsObject()) {
      const auto swf = storage.FindMember("swf");
      if (swf != storage.MemberEnd() && swf->value.IsString() && swf->value.GetStringLength() > 0)
        return swf->value.GetString();
    }
  }
  return "44";
}

bool loadDescriptorTemplate(std::string& text) {
  NativeString path = templatePath();
  if (!pathExists(path)) {
    Log("application.template.xml file not found. use default xml  (application.xml) file.");
    path = descriptorPath();
  }
  if (!readWhole(path, text)) {
    Log("Failed to open application XML file.");
    return false;
  }
  return true;
}

bool updateAppDescriptor(const std::string& version, std::string text) {
  const std::string open = "<content>";
  const size_t start = text.find(open);
  const size_t end = start == std::string::npos ? std::string::npos : text.find("</content>", start + open.size());
  if (end == std::string::npos) {
    Log("<content> tag not found.");
    return false;
  }
  if (version == "37") text.replace(start + open.size(), end - start - open.size(), version + "/QuillDesktopLauncher.swf");
  // Replaced whole or not at all: the runtime reads this file at every start.
  std::string error;
  if (!_Util::writeFileAtomically(descriptorPath(), text, &error)) {
    Log("Failed to open application XML file for writing.");
    Log("%s", error.c_str());
    return false;
  }
  Log("application XML file updated successfully.");
  return true;
}

}  // namespace Launcher
