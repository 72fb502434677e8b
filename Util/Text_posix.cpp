// On POSIX the native string is UTF-8 and the locale's code page is taken to be
// UTF-8 as well, so every conversion is the identity.
#include "Util/Text.h"

namespace _Util {

std::string toUtf8(const NativeString& text) { return text; }
NativeString fromUtf8(std::string_view text) { return NativeString(text); }
std::string toAnsi(const NativeString& text) { return text; }
NativeString fromAnsi(std::string_view text) { return NativeString(text); }

}  // namespace _Util
