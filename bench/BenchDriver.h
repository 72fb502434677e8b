// A driver for the benchmark programs: it becomes the current driver and
// answers every platform operation without doing anything, so a benchmark
// measures only the path it calls. Subclasses decide what progress costs.
#pragma once

#include <atomic>

#include "Launcher/Driver/MainProcess.h"

class BenchDriver : public Launcher::MainProcess {
 public:
  BenchDriver() { makeCurrent(); }

  void postResult(Launcher::RESULT_CODE) override {}
  bool acquireSingleInstance() override { return true; }
  void releaseSingleInstance() override {}
  void setBusyAnimation(bool) override {}
  void showMessage(const Launcher::NativeString&, const Launcher::NativeString&) override {}
  void postClose() override {}
  Launcher::ArgList splitCommandLine() override { return {}; }
  Launcher::RESULT_CODE checkGameRunning() override { return Launcher::SUCCESS; }
  Launcher::RESULT_CODE relaunchSelf(const Launcher::ArgList&) override { return Launcher::SUCCESS; }
  Launcher::RESULT_CODE relaunchFromInstance(const Launcher::ArgList&) override { return Launcher::SUCCESS; }
  Launcher::RESULT_CODE startAppLoader(const Launcher::ArgList&) override { return Launcher::SUCCESS; }
};

// Takes the progress as the window would: only the latest value counts.
class ProgressDriver : public BenchDriver {
 public:
  float lastProgress() const { return progress_.load(); }

  void postProgress(float fraction) override { progress_.store(fraction); }

 private:
  std::atomic<float> progress_{0.0f};
};
