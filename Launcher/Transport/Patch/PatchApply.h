// Applying a binary patch to an installed component through the patch library
// expapply, loaded at run time: applyRTP opens the patch as a stream and an
// apply channel, applies the whole patch to the target folder with progress
// and cancel through the current driver, and turns the library's code into a
// RESULT_CODE, reporting failures to the log and to telemetry.
//
// Thread-safety: applyRTP runs on the update worker only; it makes the target
// the process's current directory and leaves it so. The other calls may be
// made from any thread.
#pragma once

#include <cstdint>
#include <system_error>

#include "Launcher/Base/ResultCode.h"
#include "Util/NativeString.h"
#include "expapply/expapply.h"

namespace Launcher {

// INVALID_PARAM_DEST, with nothing applied, when the target cannot be made the
// current directory.
RESULT_CODE applyRTP(const _Util::NativeString& patch, const _Util::NativeString& targetDir);

// Whether the patch library can be loaded; the driver's start-up probe.
bool patchLibraryAvailable();

// "EXAPATCH_..." for 0..45, "[n]" for any other code. Such a number lives in
// one process-wide text, valid until the next one is named.
const char* exaPatchCodeName(int32_t code);

// The progress callback handed to the library: answers 1 once the driver was
// asked to cancel, passes whole percents of type 3 reports to the driver.
// A type 4 report (an entry the commit cannot change) is reported with
// reportBlockedFile, and applyRTP then returns its result (FILE_IN_USE,
// FILE_ACCESS_DENIED, PATH_TOO_LONG) instead of FAIL_TO_APPLY_RTP: the
// folder is as it was, so there is nothing for a full package to mend.
uint32_t rtpProgress(uint32_t type, void* data, void* userData);

// The library's calls, bound once it is loaded.
struct PatchLibrary {
  ExaPatchApplyOpenFileArrayAsStreamWFn openStream = nullptr;
  ExaPatchApplyOpenFn open = nullptr;
  ExaPatchApplySetBufferingFn setBuffering = nullptr;
  ExaPatchApplyDoEntireFileFn doEntireFile = nullptr;
  ExaPatchApplyCloseFn close = nullptr;
  ExaPatchApplyCloseStreamFn closeStream = nullptr;
};

// Loads the library and binds its calls; null when it cannot be loaded or
// lacks a call. The table stays valid for the life of the process.
const PatchLibrary* loadPatchLibrary();

// Platform part. Loads the library module, beside the executable first; a
// second load only raises its reference count, it is never unloaded. Null
// when it cannot be loaded.
void* loadPatchModule();

// Platform part. The address of a call the module exports, or null.
void* findPatchCall(void* module, const char* name);

// Platform part. Bytes available to the caller on the volume of `folder`;
// 0 when the system cannot tell.
uint64_t availableSpace(const _Util::NativeString& folder);

// Platform part. The library's system error code (GetLastError on Windows,
// errno elsewhere) as an error code; none for 0.
std::error_code systemErrorCode(uint32_t code);

}  // namespace Launcher
