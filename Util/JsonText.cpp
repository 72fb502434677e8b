/*
 * Parses JSON text into a document and writes values back as text. The reader does not fill the
 * document directly: its events pass through DepthLimit, which counts open arrays and objects and
 * forwards the rest unchanged. A refused event stops the reader, and the document is then left
 * null. Writing goes the other way, with the value sending its events to a writer over a memory
 * buffer.
 */
#include "Util/JsonText.h"

#include <rapidjson/prettywriter.h>
#include <rapidjson/reader.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

namespace _Util {

namespace {

// Hands the parser's events to the document and refuses the first array or
// object that would nest deeper than the limit.
class DepthLimit {
 public:
  explicit DepthLimit(rapidjson::Document& document) : document_(document) {}

  bool Null() { return document_.Null(); }
  bool Bool(bool value) { return document_.Bool(value); }
  bool Int(int value) { return document_.Int(value); }
  bool Uint(unsigned value) { return document_.Uint(value); }
  bool Int64(int64_t value) { return document_.Int64(value); }
  bool Uint64(uint64_t value) { return document_.Uint64(value); }
  bool Double(double value) { return document_.Double(value); }
  bool RawNumber(const char* text, rapidjson::SizeType length, bool copy) {
    return document_.RawNumber(text, length, copy);
  }
  bool String(const char* text, rapidjson::SizeType length, bool copy) { return document_.String(text, length, copy); }
  bool Key(const char* text, rapidjson::SizeType length, bool copy) { return document_.Key(text, length, copy); }
  bool StartObject() { return enter() && document_.StartObject(); }
  bool EndObject(rapidjson::SizeType members) { return leave() && document_.EndObject(members); }
  bool StartArray() { return enter() && document_.StartArray(); }
  bool EndArray(rapidjson::SizeType elements) { return leave() && document_.EndArray(elements); }

 private:
  // Counts first and compares after, so the 64th open level passes and the 65th is refused before
  // the document sees it.
  bool enter() { return ++depth_ <= kMaxJsonDepth; }
  // Closing a level gives it back, so siblings do not add up: [[1],[2]] reaches depth 2, not 3.
  // The result is true so that the call can stand before the forwarding one.
  bool leave() {
    --depth_;
    return true;
  }

  rapidjson::Document& document_;
  unsigned depth_ = 0;
};

template <typename Stream>
bool parseStream(Stream& stream, rapidjson::Document& document) {
  // Carries the outcome out of the generator, because Populate returns the document and not
  // whether it was filled.
  bool parsed = false;
  auto generator = [&stream, &parsed](rapidjson::Document& target) {
    DepthLimit handler(target);
    rapidjson::Reader reader;
    parsed = !reader.Parse<rapidjson::kParseIterativeFlag>(stream, handler).IsError();
    return parsed;
  };
  // Populate stores a value only when the generator returns true; without this line a failed parse
  // would leave the earlier content in place.
  document.SetNull();
  document.Populate(generator);
  return parsed;
}

}  // namespace

bool parseJson(const char* text, rapidjson::Document& document) {
  if (text == nullptr) {
    document.SetNull();
    return false;
  }
  // Reads up to the terminating zero without changing the text. The document gets its own copies
  // of the strings, so the text need not outlive this call.
  rapidjson::StringStream stream(text);
  return parseStream(stream, document);
}

std::string compactJsonText(const rapidjson::Value& value) {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  value.Accept(writer);
  return std::string(buffer.GetString(), buffer.GetSize());
}

std::string prettyJsonText(const rapidjson::Value& value) {
  rapidjson::StringBuffer buffer;
  rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(buffer);
  writer.SetIndent(' ', 4);
  value.Accept(writer);
  return std::string(buffer.GetString(), buffer.GetSize());
}

}  // namespace _Util
