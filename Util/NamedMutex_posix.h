// The POSIX side of the named lock: the folder its lock files live in.
//
// Thread-safety: safe from any thread.
#pragma once

#include <string>

namespace _Util {

// $XDG_RUNTIME_DIR when it is a private folder of this user, else
// /tmp/launcher-<uid>, made private. Empty, with the reason in `failure`,
// when that one is not safe to use (a link, another user's, open to others).
std::string namedMutexFolder(std::string& failure);

}  // namespace _Util
