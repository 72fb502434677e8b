// The text of the box that ends a failed run. A failure that names a file,
// and a proxy that wants a login, get one plain sentence for the player
// (what is in the way, what to do), with the result's name and the device's
// PID below it for support; any other failure reads "Fatal error <name>"
// with the PID line.
//
// Thread-safety: pure functions.
#pragma once

#include <string>

#include "Launcher/Base/BlockedFile.h"

namespace Launcher {

// The sentence for a block, the file named relative to `installation` (the
// launcher's folder) when it lies inside it. Empty for a block of another
// result.
std::string blockedFileSentence(const BlockedFile& block, const NativeString& installation);

// The whole box text; `block` counts when it is of `result`.
std::string fatalText(RESULT_CODE result, const std::optional<BlockedFile>& block, const NativeString& installation,
                      const std::string& puid);

// Whether the box offers Retry: for what the player can clear while it is up.
bool offersRetry(RESULT_CODE result);

}  // namespace Launcher
