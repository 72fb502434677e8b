// telemetry_probe DOCUMENT: a fresh process for the reporter. Queues
// "probe.first" before the reporter starts and "probe.second" after, with the
// "rum" settings of the url_config DOCUMENT, then stops the reporter so that
// both leave in one batch.
#include <rapidjson/document.h>

#include "Launcher/Diagnostics/LogReporter.h"
#include "Launcher/Diagnostics/RumEndpoint.h"
#include "Launcher/Transport/ServerList/URLConfig.h"

namespace {

void queue(const char* name) {
  Launcher::Event event;
  Launcher::beginEvent(event, "track", name);
  Launcher::LogReporter::enQueue(event, false);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  rapidjson::Document document;
  if (document.Parse(argv[1]).HasParseError()) return 2;
  queue("probe.first");
  Launcher::URLConfig::applyURLConfig(document);
  Launcher::LogReporter::startReporter(Launcher::rumEndpoint);
  queue("probe.second");
  Launcher::LogReporter::stopReporter();
  return 0;
}
