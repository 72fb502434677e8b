// Whether the launcher may write where it must: administrator rights, and a
// probe file that tells whether a folder takes writes from this process.
//
// Thread-safety: any thread; probes of one folder from two threads may both
// report it writable.
#pragma once

#include "Util/NativeString.h"

namespace Launcher {

// Whether the process runs with administrator rights.
bool isAdministrator();

// For `folder` (ending with a separator): 0 writable, 1 not writable, 2
// running as administrator.
int checkFolderWritable(const _Util::NativeString& folder);

}  // namespace Launcher
