// The "DEVICE" telemetry event: what the machine is. Built on a thread of its
// own because the inventories may take seconds.
#pragma once

namespace Launcher {

class MainProcess;

// Builds the event, asks the driver for its inventories (addDeviceDetails)
// and queues it normally. Safe on any thread while the driver lives.
void queueDeviceEvent(MainProcess& driver);

}  // namespace Launcher
