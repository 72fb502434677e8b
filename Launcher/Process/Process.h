// Starting other programs: the application loader and the launcher's own
// relaunches. A started program runs on its own; the launcher neither waits
// for it nor keeps a handle.
//
// Thread-safety: any thread; the process environment the child inherits is
// the caller's business.
#pragma once

#include "Launcher/Base/ResultCode.h"
#include "Launcher/Process/CommandLine.h"

namespace Launcher {

// Starts `file` (searched by name when `directory` is empty) with the
// parameters in `directory`; `verb` "runas" starts it elevated. SUCCESS,
// NOT_EXISTS_RUN_FILE, USERCANCELED (elevation declined) or
// FAIL_TO_RUN_PROCESS.
RESULT_CODE runProcess(const NativeString& directory, const NativeString& file, const NativeString& parameters,
                       const NativeString& verb);

// Splits a parameter string into arguments by the Windows command-line rules:
// blanks separate, double quotes group, and backslashes escape only quotes.
ArgList splitWindowsArguments(const NativeString& parameters);

// The argument as a command-line token that splitWindowsArguments (and the
// Windows runtimes) read back unchanged: quoted when it is empty or holds a
// blank or a quote (`always` quotes it in any case), embedded quotes and the
// backslashes before them or before the closing quote escaped.
NativeString quoteWindowsArgument(const NativeString& argument, bool always = false);

// Joins arguments with single spaces, without quoting.
NativeString joinArguments(const ArgList& arguments);

// The platform start: 0 on success, else the system's error code.
// kUserCancelled stands for a declined elevation.
inline constexpr int kUserCancelled = 1223;
int startDetached(const NativeString& directory, const NativeString& file, const NativeString& path,
                  const NativeString& parameters, const NativeString& verb);

}  // namespace Launcher
