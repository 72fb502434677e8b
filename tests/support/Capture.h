// What the code under test said: log lines and queued telemetry events
// written in this process since a capture was made.
#pragma once

#include <rapidjson/document.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "Launcher/Diagnostics/LogReporter.h"
#include "Launcher/Log/Log.h"

namespace testing_support {

class Capture {
 public:
  // The first capture of a process installs a log sink, which must happen
  // before other threads log.
  Capture() : firstLine_(lineCount()), firstEvent_(Launcher::LogReporter::instance().queuedEvents().size()) {}

  std::vector<std::string> logLines() const {
    std::lock_guard<std::mutex> lock(mutex());
    return std::vector<std::string>(lines().begin() + firstLine_, lines().end());
  }

  bool logged(const std::string& line) const {
    const auto all = logLines();
    return std::find(all.begin(), all.end(), line) != all.end();
  }

  // Queued events of one name, oldest first.
  std::vector<rapidjson::Document> events(const std::string& name) const {
    const auto texts = Launcher::LogReporter::instance().queuedEvents();
    std::vector<rapidjson::Document> found;
    for (auto text = texts.begin() + firstEvent_; text != texts.end(); ++text) {
      rapidjson::Document event;
      event.Parse(text->c_str());
      if (name == event["LogName"].GetString()) found.push_back(std::move(event));
    }
    return found;
  }

 private:
  static std::mutex& mutex() {
    static std::mutex instance;
    return instance;
  }
  static size_t lineCount() {
    std::vector<std::string>& all = lines();
    std::lock_guard<std::mutex> lock(mutex());
    return all.size();
  }
  // Filled by a sink installed with the first capture of the process.
  static std::vector<std::string>& lines() {
    static std::vector<std::string> list;
    static const bool installed = [] {
      Launcher::addLogSink([](_Util::LogLevel, const char* message) {
        std::lock_guard<std::mutex> lock(mutex());
        list.push_back(message);
      });
      return true;
    }();
    (void)installed;
    return list;
  }

  size_t firstLine_;
  size_t firstEvent_;
};

}  // namespace testing_support
