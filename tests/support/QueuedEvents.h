// The telemetry events queued since an instance was made, parsed.
#pragma once

#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "Launcher/Diagnostics/LogReporter.h"

class QueuedEvents {
 public:
  QueuedEvents() : baseline_(Launcher::LogReporter::instance().queuedEvents().size()) {}

  std::vector<rapidjson::Document> named(const std::string& name) const {
    std::vector<rapidjson::Document> out;
    const auto all = Launcher::LogReporter::instance().queuedEvents();
    for (size_t i = baseline_; i < all.size(); ++i) {
      rapidjson::Document event;
      event.Parse(all[i].c_str());
      if (event.IsObject() && event.HasMember("LogName") && name == event["LogName"].GetString())
        out.push_back(std::move(event));
    }
    return out;
  }

 private:
  size_t baseline_;
};
