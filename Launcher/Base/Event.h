// Telemetry events as the code below the reporter builds them: a JSON object
// with a class, a name and typed fields under "~" ("s@name" strings, "l@name"
// integers, "j@name" JSON texts). Code that finds a fault (a download, an
// archive, a file placement) posts the event here; the telemetry reporter,
// which sits above the transfers, installs itself as the sink when the run
// starts. Until then, and in programs without a reporter, posted events are
// dropped.
//
// Thread-safety: the builders work on one event of the caller's; the sink is
// published atomically and postEvent may be called from any thread.
#pragma once

#include <cstdint>

#include <rapidjson/document.h>

namespace Launcher {

using Event = rapidjson::Document;

void beginEvent(Event& event, const char* logClass, const char* logName);
// The member "<type>@<name>" inside "~", created as null when missing.
rapidjson::Value& eventField(Event& event, const char* type, const char* name);
void addString(Event& event, const char* name, const char* text);
void addInteger(Event& event, const char* name, int64_t value);
void addUnsigned(Event& event, const char* name, uint64_t value);
void addCode(Event& event, int32_t code);
void addCode(Event& event, uint32_t code);
void addJsonField(Event& event, const char* name, const rapidjson::Value& value);

// Receives each posted event; with sendNow it should go out without waiting.
using EventSink = void (*)(Event& event, bool sendNow);
void setEventSink(EventSink sink);
void postEvent(Event& event, bool sendNow = false);

}  // namespace Launcher
