// The built launcher.exe as a player runs it: a fresh installation folder,
// content published with launcher-publish on this test's folder of the local
// CDN, and the launcher started as a process against it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/Servers.h"
#include "tests/support/TestSupport.h"

namespace testing_support {

class EndToEnd : public testing::Test {
 protected:
  using Environment = std::map<std::string, std::optional<std::string>>;

  void SetUp() override;

  std::filesystem::path install() const { return tmp_.path() / "install"; }
  // The launcher's per-user data folder (XDG_DATA_HOME).
  std::filesystem::path userData() const { return tmp_.path() / "user"; }
  std::filesystem::path cdnRoot() const { return folder_.path(); }
  // The launcher's log, at debug level.
  std::filesystem::path logFile() const { return tmp_.path() / "log" / "Output.launcher.log"; }
  // A folder for the test's own files.
  std::filesystem::path scratch() const { return tmp_.path(); }
  // This test's folder on the CDN, as a base URL without the final slash.
  const std::string& cdnBase() const { return base_; }
  // The same folder behind the CDN's throttled location.
  std::string slowCdnBase() const;
  std::string folderName() const;

  static void run(const std::vector<std::string>& argv);

  // Content of one component version, a few files that change a little. The
  // game also carries `largeGameBytes` random bytes.
  std::filesystem::path content(const std::string& name, const std::string& version);
  // Where content() put that version.
  std::filesystem::path contentDir(const std::string& name, const std::string& version) const;
  // `extra` arguments go to launcher-publish component (--sign KEY, ...).
  void publish(const std::string& name, const std::string& version, const std::vector<std::string>& extra = {});
  void publishAll(const std::string& version, const std::vector<std::string>& extra = {});

  // Writes the cached server list with launcher-publish: the launcher
  // fetches from `base`, telemetry is off.
  void serveFrom(const std::string& base);
  // Switches telemetry on in the cached server list, towards `url` with `key`.
  void sendTelemetryTo(const std::string& url, const std::string& key);
  // Makes the cached server list name these CDN hosts, in this order.
  void serveFromHosts(const std::vector<std::string>& bases);

  // The launcher's environment; without a display it runs off-screen.
  Environment launchEnvironment(const std::string& display = "") const;
  // Runs `program` of the installation off-screen to its end, with `extra`
  // added to its environment and `arguments` on its command line.
  ProcessResult launch(const std::string& program = "launcher.exe", Environment extra = {},
                       const std::vector<std::string>& arguments = {});
  // Starts the launcher in the background.
  std::unique_ptr<ChildProcess> start(const std::string& display = "");
  // What the launcher started last wrote to its standard output and error.
  std::string startedOutput() const;

  // The "version" of a version record; empty when there is none.
  std::string version(const std::filesystem::path& record);
  // What the stand-in loader recorded, once it wrote it: a relaunched
  // launcher runs on after the one the test started has ended.
  std::string launchRecord();
  // Waits until no launcher holds the single-instance lock, which lives in
  // the test's runtime folder.
  void waitForLaunchersToEnd();

  // Packages and patches fetched from this test's CDN folder since `lines`;
  // the tail a streamed install asks for first (a range that ends at the
  // package's last byte) is left out.
  std::vector<std::string> downloadsSince(size_t lines);
  size_t logLines();

  size_t largeGameBytes = 0;

 private:
  TempDir tmp_;
  CdnFolder folder_;
  std::string base_;
  int starts_ = 0;
  std::filesystem::path startedOutput_;
};

// The manifest path of a component on the CDN.
std::string manifestPath(const std::string& name);

}  // namespace testing_support
