// The smallest update host: it records progress and file errors and is
// cancelled on request, for tests of a download, a patch or an extraction
// that need nothing of the driver.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "Launcher/Update/UpdateHost.h"

class TestHost : public Launcher::CUpdateHost {
 public:
  TestHost() { makeCurrentHost(); }
  ~TestHost() { resignCurrentHost(); }

  std::vector<float> progress;
  std::vector<std::string> fileErrors;  // "where|code"

  void reportProgress(float fraction) override { progress.push_back(fraction); }
  bool isCancelRequested() const override { return cancelRequested_.load(); }
  void reportFileError(const char* where, int32_t code, const char*) override {
    fileErrors.push_back(std::string(where != nullptr ? where : "") + "|" + std::to_string(code));
  }

  // Transfers may wait on several threads at once.
  void reportTransferWaiting(bool waiting) override {
    std::lock_guard<std::mutex> lock(waitingMutex_);
    waiting_.push_back(waiting);
  }
  // What reportTransferWaiting was told, in order.
  std::vector<bool> waitingReports() {
    std::lock_guard<std::mutex> lock(waitingMutex_);
    return waiting_;
  }

  // Sets the one-way flag, as the window's cancel cross does; the live
  // transfers end only at cancelAll().
  void requestCancel() { cancelRequested_ = true; }

 private:
  std::mutex waitingMutex_;
  std::vector<bool> waiting_;
  std::atomic<bool> cancelRequested_{false};
};
