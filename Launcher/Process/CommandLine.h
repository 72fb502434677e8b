// The launcher's command line: tokens are maximal runs of characters other
// than the space character; tabs and quotes are ordinary characters.
//
// Thread-safety: pure functions, apart from the buffer that
// splitCommandLineInPlace writes.
#pragma once

#include <vector>

#include "Util/NativeString.h"

namespace Launcher {

using _Util::NativeString;
using ArgList = std::vector<NativeString>;

// Splits the raw command line and writes a terminator after the first token,
// so that the buffer afterwards reads as that token alone. Null gives none.
ArgList splitCommandLineInPlace(_Util::NativeChar* commandLine);

// Whether a token equals "checkUpdateAppGame", ignoring ASCII case.
bool containsCheckUpdateAppGame(const ArgList& tokens);

// Whether a token equals "repair", ignoring ASCII case.
bool containsRepair(const ArgList& tokens);

}  // namespace Launcher
