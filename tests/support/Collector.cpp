#include "tests/support/Collector.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <rapidjson/document.h>

#include <thread>

#include "Launcher/Transport/Http/CURLWrapper.h"
#include "Launcher/Transport/ServerList/Scramble.h"
#include "tests/support/Servers.h"

extern char** environ;

namespace testing_support {

namespace {

// Reads the collector's "PORT=<n>" line; empty when it did not come in time.
std::string readPortLine(int fd, std::chrono::seconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::string line;
  while (line.empty() || line.back() != '\n') {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd pfd = {fd, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&pfd, 1, static_cast<int>(left.count())) <= 0) return {};
    char c;
    if (::read(fd, &c, 1) != 1) return {};
    line += c;
  }
  return line.rfind("PORT=", 0) == 0 ? line.substr(5, line.size() - 6) : std::string();
}

}  // namespace

Collector::Collector(const std::string& apiKey) {
  const std::string record = (dir_.path() / "batches.jsonl").string();
  std::vector<std::string> argv = {PYTHON3,
                                   COLLECTOR_PY,
                                   "--cert",
                                   cdn()["CDN_CERT"],
                                   "--key",
                                   cdn()["CDN_KEY"],
                                   "--api-key",
                                   apiKey,
                                   "--constant",
                                   std::to_string(Launcher::kScrambleConstant),
                                   "--record",
                                   record};
  std::vector<char*> args;
  for (auto& text : argv) args.push_back(text.data());
  args.push_back(nullptr);

  int in[2], out[2];
  if (::pipe2(in, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe failed";
    return;
  }
  if (::pipe2(out, O_CLOEXEC) != 0) {
    ::close(in[0]);
    ::close(in[1]);
    ADD_FAILURE() << "pipe failed";
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  const int spawned = ::posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  stdinFd_ = in[1];
  if (spawned != 0) {
    pid_ = -1;
    ::close(out[0]);
    ADD_FAILURE() << "cannot start " << COLLECTOR_PY;
    return;
  }
  const std::string port = readPortLine(out[0], std::chrono::seconds(10));
  ::close(out[0]);
  if (port.empty()) {
    ADD_FAILURE() << "the collector did not start";
    return;
  }
  base_ = "https://127.0.0.1:" + port + "/";
  url_ = base_ + "prod/log";
}

Collector::~Collector() {
  if (stdinFd_ >= 0) ::close(stdinFd_);
  if (pid_ <= 0) return;
  int status = 0;
  for (int i = 0; i < 100; ++i) {
    if (::waitpid(pid_, &status, WNOHANG) == pid_) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, &status, 0);
}

void Collector::setFault(const std::string& fault) {
  CURLWrapper request(nullptr);
  curl_easy_setopt(request.handle(), CURLOPT_URL, (base_ + "control").c_str());
  curl_easy_setopt(request.handle(), CURLOPT_POSTFIELDS, fault.c_str());
  std::string answer;
  request.setStringSink(answer);
  const CURLcode code = request.perform();
  if (code != CURLE_OK || request.status() != 200) ADD_FAILURE() << "the collector refused fault " << fault;
}

std::vector<Collector::Batch> Collector::batches() const {
  std::vector<Batch> out;
  std::string text = readFile(dir_.path() / "batches.jsonl");
  // A line still being written is left for the next look.
  text.erase(text.rfind('\n') == std::string::npos ? 0 : text.rfind('\n') + 1);
  for (const std::string& line : splitLines(text, "\n")) {
    rapidjson::Document record;
    if (record.Parse(line.c_str()).HasParseError() || !record.IsObject()) {
      ADD_FAILURE() << "unreadable record: " << line;
      continue;
    }
    Batch batch;
    batch.keyOk = record["key_ok"].GetBool();
    batch.marker = record["marker"].GetBool();
    if (record["payload"].IsString()) batch.payload = record["payload"].GetString();
    batch.status = record["status"].GetInt();
    out.push_back(std::move(batch));
  }
  return out;
}

rapidjson::Document eventsOf(const Collector::Batch& batch) {
  rapidjson::Document events;
  events.Parse(("[" + batch.payload + "]").c_str());
  EXPECT_FALSE(events.HasParseError()) << batch.payload;
  if (!events.IsArray()) events.SetArray();
  return events;
}

bool Collector::waitForBatches(size_t count, std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (batches().size() < count) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace testing_support
