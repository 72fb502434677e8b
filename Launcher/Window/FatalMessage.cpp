#include "Launcher/Window/FatalMessage.h"

#include "Launcher/Base/StoragePaths.h"
#include "Util/Text.h"

namespace Launcher {

namespace {

std::string shownPath(const NativeString& path, const NativeString& installation) {
  const NativeString folder = asFolder(installation);
  if (!installation.empty() && path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0)
    return _Util::toUtf8(path.substr(folder.size()));
  return _Util::toUtf8(path);
}

std::string programList(const std::vector<std::string>& programs) {
  std::string text;
  for (size_t i = 0; i < programs.size(); ++i) {
    if (i > 0) text += i + 1 == programs.size() ? " and " : ", ";
    text += programs[i];
  }
  return text;
}

}  // namespace

std::string blockedFileSentence(const BlockedFile& block, const NativeString& installation) {
  const std::string path = shownPath(block.path, installation);
  switch (block.result) {
    case FILE_IN_USE:
      if (block.programs.empty()) return path + " is in use by another program. Close that program and choose Retry.";
      return path + " is in use by " + programList(block.programs) + ". Close " +
             (block.programs.size() == 1 ? "it" : "them") + " and choose Retry.";
    case FILE_ACCESS_DENIED:
      return "The system does not let the launcher change " + path + ". Allow it and choose Retry.";
    case PATH_TOO_LONG:
      return "The path " + path + " is too long for this system. Install the game in a folder with a shorter path.";
    default:
      return {};
  }
}

std::string fatalText(RESULT_CODE result, const std::optional<BlockedFile>& block, const NativeString& installation,
                      const std::string& puid) {
  std::string sentence = block && block->result == result ? blockedFileSentence(*block, installation) : "";
  // A proxy login is a failure the player can act on but not read from the
  // code's name.
  if (result == PROXY_AUTH_REQUIRED)
    sentence = "The proxy server of this network asks for a user name and password. "
               "Ask the network's administrator to let the launcher through, or use another network.";
  std::string text = sentence.empty() ? std::string("Fatal error ") + resultCodeName(result)
                                      : sentence + "\n\nError code: " + resultCodeName(result);
  if (!puid.empty()) text += "\nPID: " + puid;
  return text;
}

bool offersRetry(RESULT_CODE result) { return result == FILE_IN_USE || result == FILE_ACCESS_DENIED; }

}  // namespace Launcher
