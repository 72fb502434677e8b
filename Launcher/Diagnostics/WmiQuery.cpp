/*
 * Turns the outcome of the platform's executeWmiQuery, good or bad, into one JSON document that is
 * logged and returned. The event's four inventories are built from it, so one that fails still
 * fills its field.
 */
#include "Launcher/Diagnostics/WmiQuery.h"

#include <set>
#include <string>

#include "Launcher/Log/Log.h"
#include "Util/JsonText.h"
#include "Util/Text.h"

namespace Launcher {

rapidjson::Document runWmiQuery(const WmiPropertyFilter& filter, const char* query) {
  rapidjson::Document result;
  // Starts as a failure, so a null query takes the same error path as a failed one.
  int32_t status = kWmiFail;
  if (query == nullptr) {
    Log("nullptr == query");
  } else {
    Log("execQuery - %s", query);
    status = executeWmiQuery(filter, query, result);
  }
  if (status < 0) {
    Log("WMI Failed(0x%08x) : %s", static_cast<unsigned>(status), query != nullptr ? query : "");
    // Replaces whatever the platform part left in the result. The status stays signed: 0x80041010
    // is written as -2147217392.
    result.SetObject();
    result.AddMember("hResult", status, result.GetAllocator());
    return result;
  }
  Log("WMI : %s\n\t%s", query, _Util::toAnsi(_Util::fromUtf8(_Util::prettyJsonText(result))).c_str());
  return result;
}

void addWmiInventories(Event& event) {
  static const std::set<std::string> excluded{"SystemCreationClassName", "CreationClassName"};
  // The null test comes first because a std::string cannot be built from a null name.
  const WmiPropertyFilter filter = [](const char* name) { return name == nullptr || excluded.count(name) != 0; };
  static const struct {
    const char* query;
    const char* field;
  } kInventories[] = {
      {"select * from win32_baseboard", "Board"},
      {"select * from win32_bios", "Bios"},
      {"select * from Win32_VideoController", "VideoController"},
      {"select Caption, BuildNumber, Version, CodeSet, CSName, MUILanguages from Win32_OperatingSystem", "OS"},
  };
  for (const auto& inventory : kInventories) addJsonField(event, inventory.field, runWmiQuery(filter, inventory.query));
}

}  // namespace Launcher
