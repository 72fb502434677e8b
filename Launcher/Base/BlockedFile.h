// Finding out, before an update step changes a folder, whether every entry
// it must replace or remove can be changed now and every path it must create
// can exist, and remembering what stood in the way so that the player is
// told in plain words: the file, and on Windows the program holding it.
//
// Thread-safety: the checks keep no state and may run on any thread (the
// update worker runs them). The record of the last block is guarded; the
// driver reads it on the window thread once the worker has ended.
#pragma once

#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "Launcher/Base/ResultCode.h"
#include "Util/NativeString.h"

namespace Launcher {

using _Util::NativeString;

struct BlockedFile {
  RESULT_CODE result = SUCCESS;  // FILE_IN_USE, FILE_ACCESS_DENIED or PATH_TOO_LONG
  NativeString path;
  std::vector<std::string> programs;  // UTF-8 names of the programs holding it, when known
};

// Whether `result` says that something on the machine stands in the way:
// FILE_IN_USE, FILE_ACCESS_DENIED or PATH_TOO_LONG.
bool isBlockedResult(RESULT_CODE result);

// SUCCESS when every path of `paths` that exists can be replaced or removed
// now (a read-only attribute does not count: the update takes it off);
// otherwise the first block, reported with reportBlockedFile.
RESULT_CODE checkReplaceable(const std::vector<NativeString>& paths);

// SUCCESS when the system takes every path of `paths` (pathAcceptable);
// otherwise PATH_TOO_LONG for the first it refuses, reported.
RESULT_CODE checkAcceptable(const std::vector<NativeString>& paths);

// Logs the block, sends it as an error event named by the result and keeps
// it for lastBlockedFile(); returns `result`. The programs holding the file
// are asked for a FILE_IN_USE.
RESULT_CODE reportBlockedFile(RESULT_CODE result, const NativeString& path, const std::error_code& error = {});

// The block reported last since forgetBlockedFile(), if any.
std::optional<BlockedFile> lastBlockedFile();
void forgetBlockedFile();

// Platform parts.
// SUCCESS when nothing is at `path` or it can be replaced or removed now;
// FILE_IN_USE when another program holds it, FILE_ACCESS_DENIED when the
// system refuses this process the change. `error` receives the system's
// answer.
RESULT_CODE probeChange(const NativeString& path, std::error_code& error);
// The names of the programs that hold `path` open; empty when the system
// cannot tell.
std::vector<std::string> programsHolding(const NativeString& path);

}  // namespace Launcher
