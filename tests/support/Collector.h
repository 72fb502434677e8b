// The telemetry collector (tests/support/collector.py) on 127.0.0.1 for one test. It
// serves with the CDN's certificate, checks "x-api-key", undoes the scramble
// and records every batch it is sent; it ends with this object, and by
// itself should the test process die first.
#pragma once

#include <rapidjson/document.h>
#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/support/TestSupport.h"

namespace testing_support {

class Collector {
 public:
  struct Batch {
    bool keyOk = false;
    // The body started with the scramble marker.
    bool marker = false;
    // The text after the marker, unscrambled.
    std::string payload;
    // The status the collector answered.
    int status = 0;
  };

  // Accepts batches that carry `apiKey`; answers 403 to others.
  explicit Collector(const std::string& apiKey);
  ~Collector();
  Collector(const Collector&) = delete;
  Collector& operator=(const Collector&) = delete;

  // The endpoint URL for the "rum" settings.
  const std::string& url() const { return url_; }

  // How later batches are answered: "ok", "500" (with a body), "500-empty",
  // "no-status" (200 without "statusCode") or "not-json".
  void setFault(const std::string& fault);

  // The batches so far, oldest first.
  std::vector<Batch> batches() const;
  // Waits until `count` batches came; false after `timeout`.
  bool waitForBatches(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

 private:
  TempDir dir_;
  pid_t pid_ = -1;
  // The collector's standard input; closing it stops the collector.
  int stdinFd_ = -1;
  std::string base_;
  std::string url_;
};

// A batch's events, in order (a test failure when they are not a JSON list).
rapidjson::Document eventsOf(const Collector::Batch& batch);

}  // namespace testing_support
