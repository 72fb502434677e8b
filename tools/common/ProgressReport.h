// The progress of a long command for whoever watches it: the stage, bytes
// done of the stage's total, the rate and the time left. On a terminal one
// line is redrawn in place a few times a second and kept when its stage ends;
// elsewhere (a pipe, a log file) a plain line is written when a stage starts,
// every `interval` while it runs, and when it ends. Quiet writes nothing.
// Every stage's time is kept for the command's closing summary.
//
// Thread-safety: add() may be called from any thread; the other calls come
// from the thread that owns the report.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tools {

enum class ProgressStyle { kQuiet, kTerminal, kLines };

// kTerminal when `stream` is a terminal, kLines otherwise; kQuiet when asked.
ProgressStyle progressStyleFor(std::FILE* stream, bool quiet);

struct StageTime {
  std::string name;
  uint64_t bytes = 0;
  double seconds = 0;
};

class ProgressReport {
 public:
  ProgressReport(ProgressStyle style, std::FILE* out, std::chrono::milliseconds interval);
  // Ends the current stage.
  ~ProgressReport();
  ProgressReport(const ProgressReport&) = delete;
  ProgressReport& operator=(const ProgressReport&) = delete;

  // Ends the current stage, if any, and starts `name` with `total` bytes to do.
  void begin(const std::string& name, uint64_t total);
  void add(uint64_t bytes);
  // Ends the current stage: its closing line, and its time for stages().
  void end();
  // Writes a line of its own (a warning, an error) where the progress line
  // would not garble it; the progress line comes back after it.
  void print(const std::string& line);

  const std::vector<StageTime>& stages() const { return stages_; }

 private:
  using Clock = std::chrono::steady_clock;

  // The ticker thread: draws the running stage's line when it is due.
  void tick();
  // The stage's line as of now; `closing` for its last one.
  std::string lineText(bool closing) const;
  // Writes `text` as the line in place (terminal) or as a line of its own.
  void draw(const std::string& text, bool keep);

  const ProgressStyle style_;
  std::FILE* const out_;
  const std::chrono::milliseconds interval_;

  std::mutex mutex_;  // guards what follows and the writing to out_
  std::condition_variable wake_;
  bool active_ = false;
  bool stopping_ = false;
  std::string stage_;
  uint64_t total_ = 0;
  Clock::time_point started_;
  Clock::time_point lastDrawn_;
  size_t drawnWidth_ = 0;  // what the in-place line covers now
  std::vector<StageTime> stages_;

  std::atomic<uint64_t> done_{0};
  std::thread ticker_;
};

// "0 B", "512 B", "3.4 KiB", "12.0 MiB", "1.25 GiB".
std::string formatBytes(uint64_t bytes);
// "0.4 s", "17 s", "2 min 05 s", "1 h 03 min".
std::string formatSeconds(double seconds);

}  // namespace tools
