/*
 * Decides whether a manifest's signing time may follow those accepted before, and remembers the
 * newest per path in a JSON file. Each call reads the file again under the lock and rewrites it
 * only when the record has to change, so no copy is held in memory.
 */
#include "Launcher/Update/ReleaseTimes.h"

#include <mutex>
#include <string>

#include <rapidjson/document.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>

#include "Launcher/Base/FileSystem.h"
#include "Launcher/Base/StoragePaths.h"
#include "Launcher/Log/Log.h"
#include "Launcher/Update/ReleaseSignature.h"
#include "Util/File.h"
#include "Util/JsonText.h"
#include "Util/Text.h"

namespace Launcher {

namespace {

std::mutex gTimesMutex;

NativeString timesFile() { return joinPath(configDir(), NSTR("release_times.json")); }

// A missing or damaged file reads as no record: the next accepted release
// writes it anew.
rapidjson::Document readTimes(const NativeString& file) {
  rapidjson::Document times;
  std::string text;
  const bool read = _Util::readFileText(file, text);
  if (!read || !_Util::parseJson(text.c_str(), times) || !times.IsObject()) {
    // A file that does not exist yet is no fault and is not logged.
    if (read || pathExists(file)) Log("release times unreadable, starting over : %s", _Util::toUtf8(file).c_str());
    times.SetObject();
  }
  return times;
}

}  // namespace

bool acceptReleaseTime(const std::string& signedPath, uint64_t signedAt, uint64_t now, uint64_t& newest) {
  std::lock_guard<std::mutex> lock(gTimesMutex);
  const NativeString file = timesFile();
  rapidjson::Document times = readTimes(file);
  const auto member = times.FindMember(signedPath.c_str());
  newest = member != times.MemberEnd() && member->value.IsUint64() ? member->value.GetUint64() : 0;
  // The first comparison keeps the unsigned subtraction from wrapping. With the clock at 1000000,
  // a record of 1086400 is kept and 1086401 is forgotten.
  if (newest > now && newest - now > kSigningTimeToleranceSeconds) {
    Log("release time %llu of %s is far ahead of the clock, forgotten", static_cast<unsigned long long>(newest),
        signedPath.c_str());
    newest = 0;
  }
  // On refusal `newest` still holds the recorded time.
  if (signedAt < newest) return false;
  // Taking the same release again needs no write.
  if (signedAt == newest && member != times.MemberEnd()) return true;

  // RapidJSON's AddMember does not look for duplicates, and FindMember would go on finding the old
  // entry first.
  if (member != times.MemberEnd()) times.RemoveMember(member);
  times.AddMember(rapidjson::Value(signedPath.c_str(), times.GetAllocator()), rapidjson::Value(signedAt),
                  times.GetAllocator());
  rapidjson::StringBuffer text;
  rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(text);
  writer.SetIndent(' ', 4);
  times.Accept(writer);
  std::string error;
  if (!_Util::writeFileAtomically(file, std::string_view(text.GetString(), text.GetSize()), &error))
    Log("fail to record release time %s : %s", _Util::toUtf8(file).c_str(), error.c_str());
  newest = signedAt;
  return true;
}

}  // namespace Launcher
