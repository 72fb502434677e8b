#include "tests/support/Servers.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <random>
#include <thread>

#include "Launcher/Log/Log.h"
#include "tests/support/TestSupport.h"

namespace fs = std::filesystem;

namespace testing_support {

ServerEnv::ServerEnv(const fs::path& file) : file_(file) {
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    const auto eq = line.find('=');
    if (eq != std::string::npos) values_[line.substr(0, eq)] = line.substr(eq + 1);
  }
}

const std::string& ServerEnv::operator[](const std::string& key) const {
  static const std::string missing;
  const auto found = values_.find(key);
  if (found != values_.end()) return found->second;
  ADD_FAILURE() << key << " missing in " << file_ << "; run the tests through ctest, which starts the servers";
  return missing;
}

const ServerEnv& cdn() {
  static const ServerEnv env(fs::path(TEST_SERVERS_DIR) / "cdn" / "env");
  return env;
}

const ServerEnv& fault() {
  static const ServerEnv env(fs::path(TEST_SERVERS_DIR) / "fault" / "env");
  return env;
}

std::string uniqueId() {
  static std::atomic<int> counter{0};
  const auto* test = testing::UnitTest::GetInstance()->current_test_info();
  std::string name = test != nullptr ? std::string(test->test_suite_name()) + "." + test->name() : "none";
  for (char& c : name)
    if (!isalnum(static_cast<unsigned char>(c))) c = '-';
  // Process ids come back soon (Wine hands out freed ones at once), so a
  // random number per process keeps names apart across the servers' life.
  static const std::string process = std::to_string(std::random_device()());
  return name + "-" + process + "-" + std::to_string(counter++);
}

CdnFolder::CdnFolder() : name_(uniqueId()), path_(fs::path(cdn()["CDN_ROOT"]) / name_) {
  fs::create_directories(path_);
}

CdnFolder::~CdnFolder() {
  std::error_code error;
  fs::remove_all(path_, error);
}

std::string CdnFolder::publish(const std::string& name, const std::string& content) const {
  const fs::path file = path_ / name;
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << content;
  fs::last_write_time(file, std::chrono::file_clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(kPublishedTime))));
  return url(name);
}

std::string CdnFolder::url(const std::string& name) const { return cdn()["CDN_URL"] + name_ + "/" + name; }

bool waitForFaultLog(const std::string& line, std::chrono::seconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  const std::string log = fault()["FAULT_LOG"];
  while (std::chrono::steady_clock::now() < deadline) {
    for (const auto& logged : splitLines(readFile(log), "\n"))
      if (logged == line) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

namespace {

std::mutex g_logMutex;
std::vector<std::string> g_logLines;

}  // namespace

std::vector<std::string> loggedLines() {
  std::lock_guard<std::mutex> lock(g_logMutex);
  return g_logLines;
}

void captureLog() {
  Launcher::addLogSink([](_Util::LogLevel, const char* message) {
    std::lock_guard<std::mutex> lock(g_logMutex);
    g_logLines.emplace_back(message);
  });
}

}  // namespace testing_support
