#include <gtest/gtest.h>

#include <string>

#include "Util/Text.h"

namespace {

TEST(Text, AsciiCaseHelpers) {
  EXPECT_TRUE(_Util::equalsIgnoreCase("CheckUpdateAppGame", "checkupdateappgame"));
  EXPECT_FALSE(_Util::equalsIgnoreCase("abc", "abcd"));
  EXPECT_EQ(_Util::toLowerAscii("RerUN\xC3\x84"), "rerun\xC3\x84");
  EXPECT_EQ(_Util::toUpperAscii("vantori"), "VANTORI");
  EXPECT_EQ(_Util::toUtf8(_Util::fromUtf8("caf\xC3\xA9")), "caf\xC3\xA9");
}


TEST(Text, InvalidUtf8BecomesReplacementCharacters) {
  const std::string fffd = "\xEF\xBF\xBD";
  const struct {
    const char* what;
    std::string in, out;
  } cases[] = {
      {"ASCII and valid multi-byte text", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"a Latin-1 byte", "\xE9t\xE9", fffd + "t" + fffd},
      {"a stray continuation byte", "a\x80" "b", "a" + fffd + "b"},
      {"an overlong slash", "\xC0\xAF", fffd + fffd},
      {"an overlong three-byte form", "\xE0\x80\xAF", fffd + fffd + fffd},
      {"a surrogate", "\xED\xA0\x80", fffd + fffd + fffd},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},
      {"cut short at the end", "ok\xE2\x82", "ok" + fffd + fffd},
      {"a lead byte before ASCII", "\xC3(", fffd + "("},
      {"a zero byte stays", std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const auto& c : cases) EXPECT_EQ(_Util::replaceInvalidUtf8(c.in), c.out) << c.what;
}

}  // namespace
