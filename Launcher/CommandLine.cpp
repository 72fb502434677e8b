#include "Launcher/CommandLine.h"

#include <mutex>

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
  // Written only after the scan, because a terminator placed earlier would end the loop at the
  // first token. "app.exe repair" gives both tokens and leaves "app.exe" in the buffer.
  if (firstEnd != nullptr) *firstEnd = 0;
  return tokens;
}

bool containsCheckUpdateAppGame(const ArgList& tokens) {
  for (const NativeString& token : tokens)
    if (_Util::equalsIgnoreCase(_Util::toUtf8(token), "checkUpdateAppGame")) return true;
  return false;
}

const ArgList& commandLineArgs(MainProcess& driver) {
  static std::once_flag once;
  static ArgList args;
  // Only the first caller's driver is used; concurrent callers wait until its list is ready.
  std::call_once(once, [&] { args = driver.splitCommandLine(); });
  return args;
}

}  // namespace Launcher
