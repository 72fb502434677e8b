// The windowless "checkUpdateAppGame" command: prints one compact JSON line
// telling whether a newer game build is offered. Changes nothing on disk.
//
// Thread-safety: runs once, on the main thread, in place of the window; it
// reads the process-wide configuration and server lists.
#pragma once

#include <rapidjson/document.h>

#include "Launcher/Base/ResultCode.h"

namespace Launcher {

// Runs after the driver's preparation, whose result it reports when that
// failed. Returns the process exit code: 0 when the check worked, 1 otherwise.
int checkUpdateAppGame(RESULT_CODE prepared);

// Fills "result", "current_version", "remote_version" and "need_update".
RESULT_CODE describeGameUpdate(rapidjson::Value& object, rapidjson::Document::AllocatorType& allocator);

}  // namespace Launcher
