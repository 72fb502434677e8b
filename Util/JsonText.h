// JSON documents from text and back: the one way the launcher parses a
// document, and its compact and indented (four spaces, as the log and the
// saved documents show them) forms. Stateless and thread-safe.
#pragma once

#include <string>

#include <rapidjson/document.h>

namespace _Util {

// The deepest nesting of arrays and objects a parsed document may have. The
// launcher's documents are a few levels deep; the limit keeps every later
// walk over a document (writers, copies) shallow on any thread's stack.
inline constexpr unsigned kMaxJsonDepth = 64;

// Parses a NUL-terminated text into `document` without recursion on the
// input's depth. False, with `document` null, for text that is not JSON or
// nests deeper than kMaxJsonDepth; a null text is not JSON either.
bool parseJson(const char* text, rapidjson::Document& document);

std::string compactJsonText(const rapidjson::Value& value);
std::string prettyJsonText(const rapidjson::Value& value);

}  // namespace _Util
