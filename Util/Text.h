// Text conversion between the native string type and narrow UTF-8 or the
// system's ANSI code page, plus small ASCII helpers. Stateless and thread-safe.
// A failed conversion is logged and yields an empty string.
#pragma once

#include <string>
#include <string_view>

#include "Util/NativeString.h"

namespace _Util {

std::string toUtf8(const NativeString& text);
NativeString fromUtf8(std::string_view text);
std::string toAnsi(const NativeString& text);
NativeString fromAnsi(std::string_view text);

// ASCII-only case folding; bytes outside A-Z / a-z are left as they are.
std::string toLowerAscii(std::string_view text);
std::string toUpperAscii(std::string_view text);
bool equalsIgnoreCase(std::string_view a, std::string_view b);

// The text with every byte that does not belong to a valid UTF-8 sequence
// (stray continuation, overlong form, surrogate, beyond U+10FFFF, cut short)
// replaced by U+FFFD; valid text comes back unchanged.
std::string replaceInvalidUtf8(std::string_view text);

}  // namespace _Util
