#include "Launcher/Update/UpdateCheck.h"

#include <cstdio>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "Launcher/Diagnostics/Log.h"

namespace Launcher {

RESULT_CODE describeGameUpdate(rapidjson::Value& object, rapidjson::Document::AllocatorType& allocator) {
  // The game's remote manifest cannot be read by this build yet.
  const RESULT_CODE code = NOT_IMPLEMENT;
  object.AddMember("result", rapidjson::StringRef(resultCodeName(code)), allocator);
  object.AddMember("current_version", "", allocator);
  object.AddMember("remote_version", "", allocator);
  object.AddMember("need_update", false, allocator);
  return code;
}

int checkUpdateAppGame(MainProcess& driver) {
  RESULT_CODE result = driver.prepare();
  rapidjson::Document document(rapidjson::kObjectType);
  auto& allocator = document.GetAllocator();
  if (result == SUCCESS) {
    rapidjson::Value game(rapidjson::kObjectType);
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
