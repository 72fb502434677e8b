// JSON values as text: compact, or indented with four spaces as the log and
// the saved documents show them. Stateless and thread-safe.
#pragma once

#include <string>

#include <rapidjson/document.h>

namespace _Util {

std::string compactJsonText(const rapidjson::Value& value);
std::string prettyJsonText(const rapidjson::Value& value);

}  // namespace _Util
