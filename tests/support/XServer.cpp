#include "tests/support/XServer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cctype>
#include <map>
#include <regex>
#include <thread>

namespace testing_support {

namespace {

// The display number Xvfb writes to its -displayfd once it accepts
// clients; empty when it did not come within `timeout`.
std::string readDisplayNumber(int fd, std::chrono::seconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::string line;
  while (line.empty() || line.back() != '\n') {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd pfd = {fd, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&pfd, 1, static_cast<int>(left.count())) <= 0) return {};
    char c;
    if (::read(fd, &c, 1) != 1) return {};
    line += c;
  }
  line.pop_back();
  return line;
}

// xdotool takes a regular expression; this one matches exactly `text`.
std::string exactPattern(const std::string& text) {
  std::string pattern = "^";
  for (const char c : text) {
    if (!std::isalnum(static_cast<unsigned char>(c))) pattern += '\\';
    pattern += c;
  }
  return pattern + "$";
}

}  // namespace

XServer::XServer(WindowManager manager) {
  int pipe[2];
  if (::pipe2(pipe, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe failed";
    return;
  }
  server_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{XVFB_EXE, "-displayfd", "3", "-screen", "0", "1024x768x24", "-dpi", "96", "-nolisten",
                               "tcp", "-noreset"},
      std::map<std::string, std::optional<std::string>>{}, dir_.path() / "xvfb.log", pipe[1]);
  ::close(pipe[1]);
  const std::string number = readDisplayNumber(pipe[0], std::chrono::seconds(60));
  ::close(pipe[0]);
  if (number.empty()) {
    ADD_FAILURE() << "Xvfb did not start: " << readFile(dir_.path() / "xvfb.log");
    return;
  }
  display_ = ":" + number;
  if (manager == WindowManager::kNone) return;
  windowManager_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{OPENBOX_EXE, "--sm-disable"},
      std::map<std::string, std::optional<std::string>>{{"DISPLAY", display_}}, dir_.path() / "openbox.log");
  // Desktops exist once a window manager has taken the screen.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (client({XDOTOOL_EXE, "get_num_desktops"}).exitCode != 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "openbox did not start: " << readFile(dir_.path() / "openbox.log");
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

XServer::~XServer() = default;

ProcessResult XServer::client(const std::vector<std::string>& argv) const {
  return runProgram(argv, {{"DISPLAY", display_}, {"WAYLAND_DISPLAY", std::nullopt}}, 60);
}

std::optional<XServer::Window> XServer::waitForWindowNamed(const std::string& name,
                                                           std::chrono::seconds timeout) const {
  // Lines like: 0x200002 "Error": ()  302x153+361+205  +361+205
  const std::string title = exactPattern(name);
  const std::regex line(R"(^\s*(0x[0-9a-f]+) ")" + title.substr(1, title.size() - 2) +
                        R"(": \(.*\)\s+(\d+)x(\d+)\+-?\d+\+-?\d+\s+\+(-?\d+)\+(-?\d+))");
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  do {
    const ProcessResult tree = client({XWININFO_EXE, "-root", "-children"});
    for (const std::string& text : splitLines(tree.out, "\n")) {
      std::smatch match;
      if (std::regex_search(text, match, line))
        return Window{std::to_string(std::stoul(match[1].str(), nullptr, 16)), std::stoi(match[4].str()),
                      std::stoi(match[5].str()), std::stoi(match[2].str()), std::stoi(match[3].str())};
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  } while (std::chrono::steady_clock::now() < deadline);
  return std::nullopt;
}

std::string XServer::owner(const Window& window) const {
  // "WM_TRANSIENT_FOR(WINDOW): window id # 0x600005"
  const ProcessResult result = client({XPROP_EXE, "-id", window.id, "WM_TRANSIENT_FOR"});
  const auto hash = result.out.find("# 0x");
  if (result.exitCode != 0 || hash == std::string::npos) return {};
  return std::to_string(std::stoul(result.out.substr(hash + 2), nullptr, 16));
}

bool XServer::key(const Window& window, const std::string& name) const {
  // XTEST input to the focused window: clients may ignore sent events.
  const ProcessResult result = client({XDOTOOL_EXE, "windowfocus", window.id, "sleep", "0.2", "key", name});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  return result.exitCode == 0;
}

std::optional<XServer::Window> XServer::waitForWindow(const std::string& windowClass,
                                                      std::chrono::seconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  do {
    const ProcessResult found = client({XDOTOOL_EXE, "search", "--onlyvisible", "--class", exactPattern(windowClass)});
    const std::vector<std::string> ids = splitLines(found.out, "\n");
    if (found.exitCode == 0 && !ids.empty()) {
      const ProcessResult geometry = client({XDOTOOL_EXE, "getwindowgeometry", "--shell", ids[0]});
      std::map<std::string, int> values;
      for (const std::string& line : splitLines(geometry.out, "\n")) {
        const auto eq = line.find('=');
        if (eq != std::string::npos) values[line.substr(0, eq)] = std::atoi(line.c_str() + eq + 1);
      }
      if (geometry.exitCode == 0 && values.count("WIDTH") != 0)
        return Window{ids[0], values["X"], values["Y"], values["WIDTH"], values["HEIGHT"]};
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  } while (std::chrono::steady_clock::now() < deadline);
  return std::nullopt;
}

bool XServer::click(int x, int y) const {
  const ProcessResult result =
      client({XDOTOOL_EXE, "mousemove", "--sync", std::to_string(x), std::to_string(y), "click", "1"});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  return result.exitCode == 0;
}

bool XServer::drag(int fromX, int fromY, int toX, int toY) const {
  std::vector<std::string> argv = {XDOTOOL_EXE, "mousemove", "--sync", std::to_string(fromX), std::to_string(fromY),
                                   "mousedown", "1"};
  constexpr int kSteps = 4;
  for (int step = 1; step <= kSteps; ++step) {
    argv.insert(argv.end(), {"sleep", "0.1", "mousemove", "--sync", std::to_string(fromX + (toX - fromX) * step / kSteps),
                             std::to_string(fromY + (toY - fromY) * step / kSteps)});
  }
  argv.insert(argv.end(), {"sleep", "0.1", "mouseup", "1"});
  const ProcessResult result = client(argv);
  EXPECT_EQ(result.exitCode, 0) << result.err;
  return result.exitCode == 0;
}

bool XServer::capture(const Window& window, const std::filesystem::path& out) const {
  const ProcessResult result = client({XWD_EXE, "-id", window.id, "-silent", "-out", out.string()});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  return result.exitCode == 0;
}

}  // namespace testing_support
