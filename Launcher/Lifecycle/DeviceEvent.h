// The "DEVICE" telemetry event: what the machine is. Built on a thread of its
// own because the inventories may take seconds.
#pragma once

#include <functional>

#include "Launcher/Base/Event.h"

namespace Launcher {

// Builds the event, lets `addDetails` add the platform's inventories and
// queues it normally. Safe on any thread while `addDetails` may be called.
void queueDeviceEvent(const std::function<void(Event&)>& addDetails);

}  // namespace Launcher
