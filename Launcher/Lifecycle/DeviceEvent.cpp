#include "Launcher/Lifecycle/DeviceEvent.h"

#include "Launcher/Base/Config.h"
#include "Launcher/Diagnostics/DeviceInfo.h"
#include "Launcher/Diagnostics/LogReporter.h"

namespace Launcher {

void queueDeviceEvent(const std::function<void(Event&)>& addDetails) {
  Event event;
  beginEvent(event, "track", "DEVICE");
  addString(event, "OSFullName", osFullName().c_str());
  addString(event, "OSVersion", osVersionText().c_str());
  addString(event, "CpuVendor", cpuInfo().vendor.c_str());
  addString(event, "CpuName", cpuInfo().brand.c_str());
  const uint64_t memory = totalPhysicalMemory();
  addInteger(event, "TotalPhysMem", static_cast<int64_t>(memory));
  addInteger(event, "TotalPhysMemMiB", static_cast<int64_t>(memory >> 20));
  addInteger(event, "OSBit", isOperatingSystem64Bit() ? 64 : 32);
  addDetails(event);
  LogReporter::enQueue(event, false);
}

}  // namespace Launcher
