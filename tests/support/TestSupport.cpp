#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <stdexcept>

#include "Launcher/Diagnostics/LogReporter.h"

namespace testing_support {

namespace {

// Events raised below the reporter reach it, as the driver arranges at
// start-up, so every test can read them from the reporter's queue.
[[maybe_unused]] const bool g_eventsReachTheReporter = (Launcher::setEventSink(&Launcher::LogReporter::enQueue), true);

}  // namespace

TempDir::TempDir() : TempDir(std::filesystem::temp_directory_path()) {}

TempDir::TempDir(const std::filesystem::path& parent) {
  std::random_device seed;
  std::mt19937_64 random(seed());
  for (int attempt = 0; attempt < 100; ++attempt) {
    const auto candidate = parent / ("launcher-test-" + std::to_string(random() % 1000000000));
    if (std::filesystem::create_directory(candidate)) {
      path_ = candidate;
      return;
    }
  }
  throw std::runtime_error("cannot make a folder in " + parent.string());
}

TempDir::~TempDir() {
  std::error_code error;
  std::filesystem::remove_all(path_, error);
}

ScopedEnv::ScopedEnv(const std::string& name, const std::optional<std::string>& value)
    : name_(name), saved_(environmentVariable(name)) {
  setEnvironmentVariable(name, value);
}

ScopedEnv::~ScopedEnv() { setEnvironmentVariable(name_, saved_); }

std::string readFile(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

namespace {

// Every test process, and every launcher it starts, keeps its per-user
// registry store in a folder of its own instead of the user's.
class PrivateConfigHome : public testing::Environment {
 public:
  void SetUp() override {
    folder_ = std::make_unique<TempDir>();
    setEnvironmentVariable("XDG_CONFIG_HOME", folder_->str());
  }
  void TearDown() override { folder_.reset(); }

 private:
  std::unique_ptr<TempDir> folder_;
};

[[maybe_unused]] testing::Environment* const kPrivateConfigHome =
    testing::AddGlobalTestEnvironment(new PrivateConfigHome);

}  // namespace

std::vector<std::string> splitLines(const std::string& text, const std::string& separator) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t at; (at = text.find(separator, start)) != std::string::npos; start = at + separator.size())
    lines.push_back(text.substr(start, at - start));
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

Tree tree(const std::filesystem::path& root) {
  Tree out;
  for (auto it = std::filesystem::recursive_directory_iterator(root); it != std::filesystem::recursive_directory_iterator();
       ++it) {
    const std::string name = it->path().lexically_relative(root).generic_string();
    if (it->is_symlink()) {
      out[name + "@"] = std::filesystem::read_symlink(it->path()).string();
    } else if (it->is_directory()) {
      out[name + "/"] = "";
    } else {
      out[name] = readFile(it->path());
    }
  }
  return out;
}

}  // namespace testing_support
