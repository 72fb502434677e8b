// The single-instance rule: one launcher runs per user session, the one that
// holds the instance mutex. A relaunched launcher (first token "rerun" or
// one of its old spellings) waits for the one that started it to let go.
//
// Thread-safety: the window thread's, once at start-up.
#pragma once

#include <memory>
#include <string>

#include "Util/NamedMutex.h"
#include "Util/NativeString.h"

namespace Launcher {

// The held instance mutex, or null: with `failure` empty when another
// launcher holds it, else with why the mutex could not be made.
// `commandLine` is the raw command line (null for none).
std::unique_ptr<_Util::NamedMutex> acquireInstanceMutex(const _Util::NativeChar* commandLine, std::string& failure);

}  // namespace Launcher
