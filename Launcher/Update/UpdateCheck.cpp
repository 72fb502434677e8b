#include "Launcher/Update/UpdateCheck.h"

#include <cstdio>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "Launcher/Log/Log.h"
#include "Launcher/Transport/ServerList/URLConfig.h"
#include "Launcher/Update/UpdateInfo.h"
#include "Launcher/Update/VersionInfo.h"

namespace Launcher {

RESULT_CODE describeGameUpdate(rapidjson::Value& object, rapidjson::Document::AllocatorType& allocator) {
  const CVersionInfo* installed = versionRecord(app_game);
  CUpdateINFO remote;
  const RESULT_CODE code = remote.loadRemote(URLConfig::cdnURLs(), app_game);
  // StringRef stores only the pointer, while the version strings below are copied with the
  // allocator because `remote` dies when this function returns.
  object.AddMember("result", rapidjson::StringRef(resultCodeName(code)), allocator);
  object.AddMember("current_version", rapidjson::Value(installed->version.c_str(), allocator), allocator);
  object.AddMember("remote_version", rapidjson::Value(remote.version.c_str(), allocator), allocator);
  // Tests for difference, not for order: installed "1.3" against remote "1.2" also gives true. A
  // failed load gives false.
  object.AddMember("need_update", code == SUCCESS && installed->version != remote.version, allocator);
  return code;
}

int checkUpdateAppGame(RESULT_CODE prepared) {
  RESULT_CODE result = prepared;
  rapidjson::Document document(rapidjson::kObjectType);
  auto& allocator = document.GetAllocator();
  if (result == SUCCESS) {
    rapidjson::Value game(rapidjson::kObjectType);
    // Replaces the preparation's result, so a failed manifest load also decides the outer "result"
    // and the exit code.
    result = describeGameUpdate(game, allocator);
    document.AddMember("app_game", game, allocator);
  }
  document.AddMember("result", rapidjson::StringRef(resultCodeName(result)), allocator);

  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  document.Accept(writer);
  Log("json %s", buffer.GetString());
  std::printf("%s", buffer.GetString());
  std::fflush(stdout);
  return result == SUCCESS ? 0 : 1;
}

}  // namespace Launcher
