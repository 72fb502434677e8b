// The launcher's command line: tokens are maximal runs of characters other
// than the space character; tabs and quotes are ordinary characters.
#pragma once

#include "Launcher/MainProcess.h"

namespace Launcher {

// Splits the raw command line and writes a terminator after the first token,
// so that the buffer afterwards reads as that token alone. Null gives none.
ArgList splitCommandLineInPlace(_Util::NativeChar* commandLine);

// Whether a token equals "checkUpdateAppGame", ignoring ASCII case.
bool containsCheckUpdateAppGame(const ArgList& tokens);

// Whether a token equals "repair", ignoring ASCII case.
bool containsRepair(const ArgList& tokens);

// The process-wide token list, built once through the driver's
// splitCommandLine by whichever caller asks first. Thread-safe.
const ArgList& commandLineArgs(MainProcess& driver);

}  // namespace Launcher
