#include "tests/e2e/EndToEndFixture.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <rapidjson/document.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <regex>
#include <thread>

namespace fs = std::filesystem;

namespace testing_support {

namespace {

const char* kUpdates = "/prod/global/updates/quill";

fs::path serverList(const fs::path& install) { return install / "storage" / ".config" / "url_config.json"; }

}  // namespace

std::string manifestPath(const std::string& name) {
  if (name == "launcher") return std::string(kUpdates) + "/launcher/linux/unified/VANTORI/launcher.json";
  if (name == "app_loader") return std::string(kUpdates) + "/app/loader/linux/x64/VANTORI/app_loader.json";
  if (name == "app_components") return std::string(kUpdates) + "/app/components/app_components.json";
  if (name == "app_modules") return std::string(kUpdates) + "/app/modules/app_modules.json";
  return std::string(kUpdates) + "/app/game/app_game.json";
}

void EndToEnd::SetUp() {
  fs::create_directories(install());
  for (const char* file : {"launcher.exe", "libexpapply.so", "favicon.ico", "Launcher_bg.bmp"})
    fs::copy_file(fs::path(LAUNCHER_EXE).parent_path() / file, install() / file);
  base_ = folder_.url("");
  base_.pop_back();
  serveFrom(base_);
}

std::string EndToEnd::folderName() const { return base_.substr(cdn()["CDN_URL"].size()); }

std::string EndToEnd::slowCdnBase() const { return cdn()["CDN_SLOW_URL"] + folderName(); }

void EndToEnd::run(const std::vector<std::string>& argv) {
  const auto result = runProgram(argv);
  ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
}

fs::path EndToEnd::contentDir(const std::string& name, const std::string& version) const {
  return tmp_.path() / "content" / name / version;
}

fs::path EndToEnd::content(const std::string& name, const std::string& version) {
  const fs::path dir = contentDir(name, version);
  fs::create_directories(dir / "data");
  if (name == "app_loader") {
    fs::copy_file(HALVEX_EXE, dir / "Halvex.exe", fs::copy_options::overwrite_existing);
    return dir;
  }
  std::ofstream(dir / "version.txt") << name << " " << version << "\n";
  std::string blob(300000, '\0');
  for (size_t i = 0; i < blob.size(); ++i) blob[i] = static_cast<char>((i * 2654435761u) >> 13);
  blob.replace(1000, version.size(), version);
  std::ofstream(dir / "data" / "pack.bin", std::ios::binary) << blob;
  if (name == "app_game" && largeGameBytes > 0) {
    // Random bytes: the zip cannot make them smaller.
    std::mt19937_64 random(largeGameBytes);
    std::string large(largeGameBytes, '\0');
    for (char& c : large) c = static_cast<char>(random());
    std::ofstream(dir / "data" / "large.bin", std::ios::binary) << large;
  }
  return dir;
}

void EndToEnd::publish(const std::string& name, const std::string& version, const std::vector<std::string>& extra) {
  std::vector<std::string> argv = {PUBLISH_EXE,         "component", name, version, content(name, version).string(),
                                   cdnRoot().string(), "--manifest-path", manifestPath(name)};
  argv.insert(argv.end(), extra.begin(), extra.end());
  run(argv);
}

void EndToEnd::publishAll(const std::string& version, const std::vector<std::string>& extra) {
  // The launcher itself stays at the version it was built with; its package
  // is a stand-in without launcher.exe, never installed.
  std::vector<std::string> launcherExtra = extra;
  launcherExtra.insert(launcherExtra.end(), {"--replace", "--any-launcher-version"});
  publish("launcher", "0.1.310.160", launcherExtra);
  for (const char* name : {"app_loader", "app_components", "app_modules", "app_game"}) publish(name, version, extra);
}

void EndToEnd::serveFrom(const std::string& base) {
  run({PUBLISH_EXE, "urlconfig", serverList(install()).string(), base});
}

void EndToEnd::sendTelemetryTo(const std::string& url, const std::string& key) {
  rapidjson::Document list;
  list.Parse(readFile(serverList(install())).c_str());
  ASSERT_TRUE(list.IsObject() && list.HasMember("rum"));
  auto& allocator = list.GetAllocator();
  rapidjson::Value& rum = list["rum"];
  rum["is_enable"] = true;
  rum["url"].SetString(url.c_str(), allocator);
  rum["key"].SetString(key.c_str(), allocator);
  rapidjson::StringBuffer text;
  rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(text);
  list.Accept(writer);
  std::ofstream(serverList(install())) << text.GetString() << "\n";
}

void EndToEnd::serveFromHosts(const std::vector<std::string>& bases) {
  rapidjson::Document list;
  list.Parse(readFile(serverList(install())).c_str());
  ASSERT_TRUE(list.IsObject() && list.HasMember("urls"));
  auto& allocator = list.GetAllocator();
  rapidjson::Value hosts(rapidjson::kArrayType);
  for (const auto& base : bases) hosts.PushBack(rapidjson::Value(base.c_str(), allocator), allocator);
  list["urls"]["cdn"] = hosts;
  rapidjson::StringBuffer text;
  rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(text);
  list.Accept(writer);
  std::ofstream(serverList(install())) << text.GetString() << "\n";
}

EndToEnd::Environment EndToEnd::launchEnvironment(const std::string& display) const {
  Environment env = {{"CURL_CA_BUNDLE", cdn()["CDN_CA"]},
                     {"XDG_DATA_HOME", userData().string()},
                     {"XDG_RUNTIME_DIR", tmp_.str()},
                     {"VKS_LOG_PATH", logFile().parent_path().string()},
                     {"VKS_LOG_LEVEL", "debug"},
                     {"DISPLAY", std::nullopt},
                     {"WAYLAND_DISPLAY", std::nullopt}};
  if (!display.empty()) {
    env["DISPLAY"] = display;
    // On a display SDL brings in the D-Bus and GL client libraries, which keep
    // memory until exit or unload themselves first; LeakSanitizer cannot tell
    // that from a leak, so an ASan build checks leaks in the off-screen runs.
    const char* asan = std::getenv("ASAN_OPTIONS");
    env["ASAN_OPTIONS"] = std::string(asan != nullptr ? asan : "") + ":detect_leaks=0";
  }
  return env;
}

ProcessResult EndToEnd::launch(const std::string& program, Environment extra,
                               const std::vector<std::string>& arguments) {
  extra.merge(launchEnvironment());
  std::vector<std::string> argv{(install() / program).string()};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return runProgram(argv, extra, 120);
}

std::unique_ptr<ChildProcess> EndToEnd::start(const std::string& display) {
  startedOutput_ = tmp_.path() / ("launcher-" + std::to_string(++starts_) + ".out");
  return std::make_unique<ChildProcess>(std::vector<std::string>{(install() / "launcher.exe").string()},
                                        launchEnvironment(display), startedOutput_);
}

std::string EndToEnd::startedOutput() const { return readFile(startedOutput_); }

std::string EndToEnd::version(const fs::path& record) {
  static const std::regex pattern(R"re("version": "([^"]*)")re");
  const std::string text = readFile(record);
  std::smatch match;
  return std::regex_search(text, match, pattern) ? match[1].str() : "";
}

std::string EndToEnd::launchRecord() {
  const fs::path record = install() / "Loader" / "launch-record.txt";
  for (int i = 0; i < 1200 && !fs::exists(record); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  return readFile(record);
}

void EndToEnd::waitForLaunchersToEnd() {
  for (const auto& entry : fs::directory_iterator(tmp_.path())) {
    if (entry.path().extension() != ".lock") continue;
    const int fd = ::open(entry.path().c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0) << entry.path();
    bool free = false;
    for (int i = 0; i < 1200 && !(free = ::flock(fd, LOCK_EX | LOCK_NB) == 0); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ::close(fd);
    EXPECT_TRUE(free) << "a launcher still runs";
  }
}

std::vector<std::string> EndToEnd::downloadsSince(size_t lines) {
  std::vector<std::string> out;
  const auto log = splitLines(readFile(cdn()["CDN_ACCESS_LOG"]), "\n");
  static const std::regex tailRange(R"re(GET /[^/]+(/\S+) .*"bytes=\d+-(\d+)")re");
  for (size_t i = lines; i < log.size(); ++i) {
    if (log[i].find(folderName()) == std::string::npos ||
        (log[i].find(".zip") == std::string::npos && log[i].find(".rtp") == std::string::npos))
      continue;
    std::smatch match;
    std::error_code error;
    if (std::regex_search(log[i], match, tailRange) &&
        fs::file_size(folder_.path() / match[1].str().substr(1), error) == std::stoull(match[2].str()) + 1 && !error)
      continue;
    out.push_back(log[i]);
  }
  return out;
}

size_t EndToEnd::logLines() { return splitLines(readFile(cdn()["CDN_ACCESS_LOG"]), "\n").size(); }

}  // namespace testing_support
