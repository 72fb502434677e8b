// The smallest update host: it records progress and file errors and is
// cancelled on request, for tests of a download, a patch or an extraction
// that need nothing of the driver.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "Launcher/Base/UpdateHost.h"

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

  // Sets the one-way flag, as the window's cancel cross does; the live
  // transfers end only at cancelAll().
  void requestCancel() { cancelRequested_ = true; }

 private:
  std::atomic<bool> cancelRequested_{false};
};
