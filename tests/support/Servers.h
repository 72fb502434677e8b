// What the integration tests need from the servers the CTest fixtures started:
// their addresses (read from the state files), files published on the CDN,
// the fault server's log, environment overrides and captured log lines.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/TestSupport.h"

namespace testing_support {

// One "KEY=value" state file of a running server.
class ServerEnv {
 public:
  explicit ServerEnv(const std::filesystem::path& file);
  // The value, or a test failure naming the file when the key is missing.
  const std::string& operator[](const std::string& key) const;

 private:
  std::filesystem::path file_;
  std::map<std::string, std::string> values_;
};

// The local CDN and the fault server, loaded once per process.
const ServerEnv& cdn();
const ServerEnv& fault();

// A folder of files served by the CDN, private to one test and removed with it.
// Every file carries kPublishedTime as its modification time.
class CdnFolder {
 public:
  CdnFolder();
  ~CdnFolder();
  CdnFolder(const CdnFolder&) = delete;
  CdnFolder& operator=(const CdnFolder&) = delete;

  // Writes the file, creating its folders, and returns its https URL.
  std::string publish(const std::string& name, const std::string& content) const;
  // The URL the file would have, whether it exists or not.
  std::string url(const std::string& name) const;
  // Where the files lie on disk, for tools that write the tree themselves.
  const std::filesystem::path& path() const { return path_; }

 private:
  std::string name_;
  std::filesystem::path path_;
};

// 2024-01-02 03:04:05 UTC, in seconds and as an HTTP date.
inline constexpr long long kPublishedTime = 1704164645;
inline constexpr const char* kPublishedDate = "Tue, 02 Jan 2024 03:04:05 GMT";

// A name no other test or run uses, for fault-server paths.
std::string uniqueId();

// Waits until the fault server logged `line`; false after `timeout`.
bool waitForFaultLog(const std::string& line, std::chrono::seconds timeout = std::chrono::seconds(10));


// Log lines written through Launcher::Log since the process started.
std::vector<std::string> loggedLines();
// Installs the sink behind loggedLines; once, before any thread starts.
void captureLog();

}  // namespace testing_support
