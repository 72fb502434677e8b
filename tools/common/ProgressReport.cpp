/*
 * Reports stages through a state machine shared by the owner's calls and a ticker thread. begin()
 * and end() switch `active_` and draw the first and last lines, while tick() redraws in between
 * whenever a period has passed since the last drawing. Everything but the atomic byte counter is
 * guarded by `mutex_`; lineText() and draw() take no lock themselves and must be called with it
 * held. The two format functions are independent of that state.
 */
#include "ProgressReport.h"

#include <algorithm>
#include <cinttypes>

namespace tools {
namespace {

// How often the line in place is redrawn: often enough to look alive, seldom
// enough to cost nothing.
constexpr std::chrono::milliseconds kRedraw{200};
// A rate or a time left from less than this much work says nothing yet.
constexpr double kSettleSeconds = 1.0;

std::string printed(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof(text), format, value);
  return text;
}

}  // namespace

std::string formatBytes(uint64_t bytes) {
  constexpr double kKiB = 1024.0;
  if (bytes < 1024) return std::to_string(bytes) + " B";
  if (bytes < (uint64_t{1} << 20)) return printed("%.1f KiB", bytes / kKiB);
  if (bytes < (uint64_t{1} << 30)) return printed("%.1f MiB", bytes / (kKiB * kKiB));
  return printed("%.2f GiB", bytes / (kKiB * kKiB * kKiB));
}

std::string formatSeconds(double seconds) {
  if (seconds < 10) return printed("%.1f s", seconds);
  // Rounding comes before the choice of unit, so 59.6 becomes 60 and prints as "1 min 00 s", not
  // "60 s". Likewise 3725 gives "1 h 02 min".
  const uint64_t whole = static_cast<uint64_t>(seconds + 0.5);
  char text[64];
  if (whole < 60) {
    std::snprintf(text, sizeof(text), "%" PRIu64 " s", whole);
  } else if (whole < 3600) {
    std::snprintf(text, sizeof(text), "%" PRIu64 " min %02" PRIu64 " s", whole / 60, whole % 60);
  } else {
    std::snprintf(text, sizeof(text), "%" PRIu64 " h %02" PRIu64 " min", whole / 3600, whole / 60 % 60);
  }
  return text;
}

ProgressReport::ProgressReport(ProgressStyle style, std::FILE* out, std::chrono::milliseconds interval)
    : style_(style), out_(out), interval_(interval) {
  if (style_ != ProgressStyle::kQuiet) ticker_ = std::thread([this] { tick(); });
}

ProgressReport::~ProgressReport() {
  end();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Set under the lock so that the ticker cannot miss it between testing the flag and starting
    // to wait; a missed wake-up would leave join() hanging.
    stopping_ = true;
  }
  wake_.notify_all();
  if (ticker_.joinable()) ticker_.join();
}

void ProgressReport::begin(const std::string& name, uint64_t total) {
  // end() takes the mutex itself, and the mutex is not recursive, so this call must stay outside
  // the locked block.
  end();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stage_ = name;
    total_ = total;
    done_ = 0;
    started_ = Clock::now();
    lastDrawn_ = started_;
    active_ = true;
    draw(lineText(false), false);
  }
  // An idle ticker waits without a deadline and would never draw this stage unless woken.
  wake_.notify_all();
}

// Relaxed order is enough because the counter publishes no other data. It takes no lock, so
// workers never wait for drawing.
void ProgressReport::add(uint64_t bytes) { done_.fetch_add(bytes, std::memory_order_relaxed); }

void ProgressReport::end() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Makes a repeated call harmless, which begin() and the destructor rely on.
  if (!active_) return;
  active_ = false;
  stages_.push_back({stage_, done_.load(), std::chrono::duration<double>(Clock::now() - started_).count()});
  draw(lineText(true), true);
}

void ProgressReport::print(const std::string& line) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (style_ == ProgressStyle::kTerminal && drawnWidth_ > 0) {
    // Overwrites the progress line with as many spaces as it covers, then returns to column 0. The
    // message itself is written in every style, kQuiet included.
    std::fprintf(out_, "\r%*s\r", static_cast<int>(drawnWidth_), "");
    drawnWidth_ = 0;
  }
  std::fprintf(out_, "%s\n", line.c_str());
  if (style_ == ProgressStyle::kTerminal && active_) draw(lineText(false), false);
  std::fflush(out_);
}

void ProgressReport::tick() {
  // The lock is held except while waiting, so drawing never overlaps the owner's calls. Each
  // wake-up goes back to the loop's tests, which makes early and spurious ones harmless.
  std::unique_lock<std::mutex> lock(mutex_);
  const std::chrono::milliseconds period = style_ == ProgressStyle::kTerminal ? kRedraw : interval_;
  while (!stopping_) {
    if (!active_) {
      wake_.wait(lock);
      continue;
    }
    const Clock::time_point next = lastDrawn_ + period;
    if (Clock::now() < next) {
      wake_.wait_until(lock, next);
      continue;
    }
    draw(lineText(false), false);
    lastDrawn_ = Clock::now();
  }
}

std::string ProgressReport::lineText(bool closing) const {
  const uint64_t done = done_.load(std::memory_order_relaxed);
  const double elapsed = std::chrono::duration<double>(Clock::now() - started_).count();
  const double rate = elapsed > 0 ? done / elapsed : 0;
  // A stage with no total and no bytes counts nothing, so it shows just its name, or its time when
  // closing.
  if (total_ == 0 && done == 0) return closing ? stage_ + ": done in " + formatSeconds(elapsed) : stage_;
  if (closing) {
    std::string text = stage_ + ": " + formatBytes(done) + " in " + formatSeconds(elapsed);
    if (elapsed >= kSettleSeconds) text += ", " + formatBytes(static_cast<uint64_t>(rate)) + "/s";
    return text;
  }
  std::string text = stage_ + ": " + formatBytes(done) + " of " + formatBytes(total_);
  // The cap keeps the figure at 100% when more bytes are added than were announced.
  if (total_ > 0) text += " (" + std::to_string(std::min<uint64_t>(done, total_) * 100 / total_) + "%)";
  if (elapsed >= kSettleSeconds && done > 0) {
    text += ", " + formatBytes(static_cast<uint64_t>(rate)) + "/s";
    // With 300 of 400 MiB done in 3 s, the rate is 100 MiB/s and "1.0 s left" is shown. The test
    // of `done` above keeps the rate from being zero here.
    if (done < total_) text += ", " + formatSeconds((total_ - done) / rate) + " left";
  }
  return text;
}

void ProgressReport::draw(const std::string& text, bool keep) {
  switch (style_) {
    case ProgressStyle::kQuiet:
      return;
    case ProgressStyle::kTerminal: {
      // A shorter text must blank the rest of the longer one before it: 25 characters over 30 need
      // 5 spaces.
      const int pad = drawnWidth_ > text.size() ? static_cast<int>(drawnWidth_ - text.size()) : 0;
      std::fprintf(out_, "\r%s%*s", text.c_str(), pad, "");
      if (keep) {
        std::fputc('\n', out_);
        drawnWidth_ = 0;
      } else {
        drawnWidth_ = text.size();
        // Back over the padding, so that the cursor rests at the text's end.
        if (pad > 0) std::fprintf(out_, "\r%s", text.c_str());
      }
      break;
    }
    case ProgressStyle::kLines:
      std::fprintf(out_, "%s\n", text.c_str());
      break;
  }
  std::fflush(out_);
}

}  // namespace tools
