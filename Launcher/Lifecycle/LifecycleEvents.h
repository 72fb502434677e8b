// The launcher's own lifecycle events: start, exit and file errors. Building
// or queueing an event never fails the run.
#pragma once

#include <cstdint>

#include "Launcher/Base/ResultCode.h"

namespace Launcher {

// The fields every event carries: source, platform, build and brand.
void setCommonEventFields();

void queueStartEvent();
void queueExitEvent(RESULT_CODE result);
void queueFileErrorEvent(const char* where, int32_t code, const char* description);

}  // namespace Launcher
