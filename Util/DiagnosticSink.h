// Where the utility code's few diagnostics go. Util sits below the launcher's
// log, so the log installs itself here; until then the lines are dropped.
//
// Thread-safe: the sink is published atomically and may be set at any time.
#pragma once

#include "Util/Format.h"

namespace _Util {

using DiagnosticSink = void (*)(const char* line);

void setDiagnosticSink(DiagnosticSink sink);

// printf-style; formats nothing while no sink is set.
void reportDiagnostic(const char* format, ...) LAUNCHER_PRINTF(1, 2);

}  // namespace _Util
