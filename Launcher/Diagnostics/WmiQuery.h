// Hardware and system inventories in the shape of WMI query results, for the
// DEVICE event: on Windows the WMI service itself, on POSIX the same four
// queries answered from /sys/class/dmi/id, /sys/class/drm, os-release and
// uname, with WMI's property names.
//
// Thread-safety: may be called from any thread; nothing is cached between
// queries.
#pragma once

#include <cstdint>
#include <functional>

#include <rapidjson/document.h>

#include "Launcher/Diagnostics/LogReporter.h"

namespace Launcher {

// True for a property to leave out; it is given a null name when the name is
// missing.
using WmiPropertyFilter = std::function<bool(const char* name)>;

// Failure statuses (HRESULTs) of the queries.
inline constexpr int32_t kWmiFail = static_cast<int32_t>(0x80004005);          // E_FAIL
inline constexpr int32_t kWmiInvalidClass = static_cast<int32_t>(0x80041010);  // WBEM_E_INVALID_CLASS
inline constexpr int32_t kWmiInvalidQuery = static_cast<int32_t>(0x80041017);  // WBEM_E_INVALID_QUERY
inline constexpr int32_t kWmiFileNotFound = static_cast<int32_t>(0x80070002);  // from ERROR_FILE_NOT_FOUND
inline constexpr int32_t kWmiAccessDenied = static_cast<int32_t>(0x80070005);  // from ERROR_ACCESS_DENIED

// Success: an array with one object per instance, one member per property
// that is not null and not filtered out. Failure: {"hResult": status}. Both
// outcomes are logged.
rapidjson::Document runWmiQuery(const WmiPropertyFilter& filter, const char* query);

// Adds the "Board", "Bios", "VideoController" and "OS" inventories to the
// event, leaving out "CreationClassName" and "SystemCreationClassName".
void addWmiInventories(Event& event);

// Platform part: fills `result` with the instances' array and returns the
// status (negative on failure).
int32_t executeWmiQuery(const WmiPropertyFilter& filter, const char* query, rapidjson::Document& result);

}  // namespace Launcher
