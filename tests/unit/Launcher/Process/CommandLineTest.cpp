#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Launcher/Process/CommandLine.h"
#include "tests/support/TestSupport.h"

using Launcher::ArgList;
using testing_support::native;

namespace {

struct SplitCase {
  const char* raw;
  std::vector<std::string> tokens;
  const char* saved;  // what the buffer reads afterwards
};

void PrintTo(const SplitCase& c, std::ostream* os) { *os << '"' << c.raw << '"'; }

ArgList natives(const std::vector<std::string>& tokens) {
  ArgList out;
  for (const std::string& token : tokens) out.push_back(native(token));
  return out;
}

class SplitCommandLine : public testing::TestWithParam<SplitCase> {};

TEST_P(SplitCommandLine, SplitsOnSpacesOnlyAndCutsAfterFirstToken) {
  _Util::NativeString buffer = native(GetParam().raw);
  const ArgList tokens = Launcher::splitCommandLineInPlace(buffer.data());
  EXPECT_EQ(tokens, natives(GetParam().tokens));
  // The saved command line now reads as the first token alone.
  EXPECT_EQ(_Util::NativeString(buffer.c_str()), native(GetParam().saved));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SplitCommandLine,
    testing::Values(SplitCase{"", {}, ""}, SplitCase{"   ", {}, "   "}, SplitCase{"rerun", {"rerun"}, "rerun"},
                    SplitCase{"rerun x", {"rerun", "x"}, "rerun"}, SplitCase{"a  b", {"a", "b"}, "a"},
                    SplitCase{"  lead trail  ", {"lead", "trail"}, "  lead"},
                    SplitCase{"a\tb c", {"a\tb", "c"}, "a\tb"},
                    SplitCase{"\"quoted value\" x", {"\"quoted", "value\"", "x"}, "\"quoted"},
                    SplitCase{"one two three four", {"one", "two", "three", "four"}, "one"}));

TEST(SplitCommandLine, NullCommandLineGivesNoTokens) {
  EXPECT_TRUE(Launcher::splitCommandLineInPlace(nullptr).empty());
}

struct CheckCase {
  std::vector<std::string> tokens;
  bool check;
};

TEST(CheckModeSelection, WordInAnyPositionAndCase) {
  const CheckCase cases[] = {
      {{}, false},
      {{"checkUpdateAppGame"}, true},
      {{"a", "b", "CHECKUPDATEAPPGAME"}, true},
      {{"rerun", "checkupdateappgame", "x"}, true},
      {{"checkUpdateAppGame2"}, false},
      {{"\"checkUpdateAppGame\""}, false},
      {{"check", "UpdateAppGame"}, false},
  };
  for (const CheckCase& c : cases) {
    EXPECT_EQ(Launcher::containsCheckUpdateAppGame(natives(c.tokens)), c.check)
        << testing::PrintToString(c.tokens);
  }
}

}  // namespace
