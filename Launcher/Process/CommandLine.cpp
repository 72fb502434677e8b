#include "Launcher/Process/CommandLine.h"

#include "Util/Text.h"

namespace Launcher {

ArgList splitCommandLineInPlace(_Util::NativeChar* commandLine) {
  ArgList tokens;
  if (commandLine == nullptr) return tokens;
  _Util::NativeChar* firstEnd = nullptr;
  _Util::NativeChar* p = commandLine;
  while (*p != 0) {
    while (*p == ' ') ++p;
    if (*p == 0) break;
    _Util::NativeChar* start = p;
    while (*p != 0 && *p != ' ') ++p;
    tokens.emplace_back(start, p);
    if (firstEnd == nullptr) firstEnd = p;
  }
  if (firstEnd != nullptr) *firstEnd = 0;
  return tokens;
}

namespace {

bool containsWord(const ArgList& tokens, const char* word) {
  for (const NativeString& token : tokens)
    if (_Util::equalsIgnoreCase(_Util::toUtf8(token), word)) return true;
  return false;
}

}  // namespace

bool containsCheckUpdateAppGame(const ArgList& tokens) { return containsWord(tokens, "checkUpdateAppGame"); }

bool containsRepair(const ArgList& tokens) { return containsWord(tokens, "repair"); }

}  // namespace Launcher
