/*
 * Builds log events as JSON objects and hands them to one process-wide sink. beginEvent writes the
 * class and name at the top level, and the add functions put typed fields in a nested object under
 * "~", keyed as type@name. A finished event looks like
 * {"LogClass":"error","LogName":"X","~":{"s@path":"a","l@code":5}}. beginEvent has to come before
 * the fields, because it empties the event.
 */
#include "Launcher/Base/Event.h"

#include <atomic>
#include <string>

#include "Util/Format.h"
#include "Util/JsonText.h"

namespace Launcher {

namespace {

std::atomic<EventSink> g_sink{nullptr};

}  // namespace

void beginEvent(Event& event, const char* logClass, const char* logName) {
  event.SetObject();
  auto& allocator = event.GetAllocator();
  event.AddMember("LogClass", rapidjson::Value(logClass, allocator), allocator);
  event.AddMember("LogName", rapidjson::Value(logName, allocator), allocator);
}

// Finds the field or creates it as null, so adding the same type and name twice overwrites the
// first value. Use the returned reference at once: adding another field can move the members and
// leave it dangling.
rapidjson::Value& eventField(Event& event, const char* type, const char* name) {
  if (!event.IsObject()) event.SetObject();
  auto fields = event.FindMember("~");
  if (fields == event.MemberEnd()) {
    event.AddMember("~", rapidjson::Value(rapidjson::kObjectType), event.GetAllocator());
    fields = event.FindMember("~");
  }
  const std::string key = _Util::formatString("%s@%s", type, name);
  auto member = fields->value.FindMember(key.c_str());
  if (member != fields->value.MemberEnd()) return member->value;
  fields->value.AddMember(rapidjson::Value(key.c_str(), event.GetAllocator()), rapidjson::Value(), event.GetAllocator());
  return fields->value.FindMember(key.c_str())->value;
}

void addString(Event& event, const char* name, const char* text) {
  rapidjson::Value& field = eventField(event, "s", name);
  if (text == nullptr) {
    field.SetNull();
  } else {
    // The allocator makes the event keep its own copy, so the caller's text may go away
    // afterwards.
    field.SetString(text, event.GetAllocator());
  }
}

void addInteger(Event& event, const char* name, int64_t value) { eventField(event, "l", name).SetInt64(value); }

void addUnsigned(Event& event, const char* name, uint64_t value) { eventField(event, "l", name).SetUint64(value); }

void addCode(Event& event, int32_t code) { addInteger(event, "code", code); }

void addCode(Event& event, uint32_t code) { addUnsigned(event, "code", code); }

// Picks the field type from the JSON value. Signed types are tested first, so 3000000000 is stored
// as a signed 64-bit number and just values above the signed 64-bit range reach the unsigned
// calls. Strings, doubles and null match no branch and add nothing.
void addJsonField(Event& event, const char* name, const rapidjson::Value& value) {
  if (value.IsInt()) {
    addInteger(event, name, value.GetInt());
  } else if (value.IsInt64()) {
    addInteger(event, name, value.GetInt64());
  } else if (value.IsUint()) {
    addUnsigned(event, name, value.GetUint());
  } else if (value.IsUint64()) {
    addUnsigned(event, name, value.GetUint64());
  } else if (value.IsBool()) {
    addInteger(event, name, value.GetBool() ? 1 : 0);
  } else if (value.IsObject()) {
    eventField(event, "j", name).SetString(_Util::compactJsonText(value).c_str(), event.GetAllocator());
  } else if (value.IsArray()) {
    // An array becomes an array of texts, one for each element: [1,{"a":2}] is stored as "1" and
    // "{"a":2}".
    rapidjson::Value texts(rapidjson::kArrayType);
    for (const auto& element : value.GetArray())
      texts.PushBack(rapidjson::Value(_Util::compactJsonText(element).c_str(), event.GetAllocator()),
                     event.GetAllocator());
    eventField(event, "j", name) = std::move(texts);
  }
}

void setEventSink(EventSink sink) { g_sink.store(sink); }

void postEvent(Event& event, bool sendNow) {
  // The sink is loaded once into a local, so a change on another thread between the test and the
  // call cannot lead to a null call. Without a sink the event is dropped. The sink runs on the
  // caller's thread.
  if (EventSink sink = g_sink.load()) sink(event, sendNow);
}

}  // namespace Launcher
