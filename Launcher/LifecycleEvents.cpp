#include "Launcher/LifecycleEvents.h"

#include "Launcher/Diagnostics/LogReporter.h"
#include "Launcher/Update/StoragePaths.h"
#include "Util/Text.h"

namespace Launcher {

void queueStartEvent() {
  Event event;
  beginEvent(event, "track", "launcher.start");
  addString(event, "RunFilePath", _Util::toUtf8(launcherDir()).c_str());
  LogReporter::enQueue(event, false);
}

void queueExitEvent(RESULT_CODE result) {
  Event event;
  beginEvent(event, "track", "launcher.exit");
  addString(event, "result", resultCodeName(result));
  LogReporter::enQueue(event, true);
}

void queueFileErrorEvent(const char* where, int32_t code, const char* description) {
  Event event;
  beginEvent(event, "error", "FileError");
  addString(event, "where", where);
  addInteger(event, "code", code);
  addString(event, "desc", description);
  LogReporter::enQueue(event, false);
}

}  // namespace Launcher
