// Collects the diagnostic lines logged while a LogCapture lives, from any
// thread. The collecting sink is installed at the first use.
#pragma once

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "Launcher/Log/Log.h"

class LogCapture {
 public:
  LogCapture() { setActive(true); }
  ~LogCapture() { setActive(false); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> lines() const {
    std::lock_guard<std::mutex> lock(state().mutex);
    return state().lines;
  }
  bool contains(const std::string& line) const {
    const auto all = lines();
    return std::find(all.begin(), all.end(), line) != all.end();
  }

 private:
  struct State {
    std::mutex mutex;
    bool active = false;
    std::vector<std::string> lines;
  };

  static State& state() {
    static State shared;
    static const bool installed = [] {
      Launcher::addLogSink([](_Util::LogLevel, const char* message) {
        std::lock_guard<std::mutex> lock(shared.mutex);
        if (shared.active) shared.lines.push_back(message);
      });
      return true;
    }();
    (void)installed;
    return shared;
  }

  static void setActive(bool active) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.active = active;
    s.lines.clear();
  }
};
