// What the tests of published updates share: component trees written and
// read back, versions published with launcher-publish on a test's CDN folder,
// an installed component that cleans up after itself, updates run as the
// worker runs them, what nginx served, and ways to damage published files.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "Launcher/Base/StoragePaths.h"
#include "Launcher/Transport/ServerList/URLConfig.h"
#include "Launcher/Update/ComponentUpdate.h"
#include "Launcher/Update/ManifestLoader.h"
#include "Launcher/Update/Repair.h"
#include "Launcher/Update/UpdateInfo.h"
#include "Launcher/Update/VersionInfo.h"
#include "Util/JsonText.h"
#include "tests/support/DownloadSupport.h"
#include "tests/support/ManifestEdit.h"
#include "tests/support/PatchTestSupport.h"
#include "tests/support/Servers.h"
#include "tests/support/TestSupport.h"

namespace publish_support {

namespace fs = std::filesystem;
using namespace Launcher;
using testing_support::CdnFolder;
using testing_support::TempDir;

// relative path -> content ("<dir>" for folders), "+x" appended for
// executable files.
using Tree = std::map<std::string, std::string>;

inline const Tree kV1 = {{"bin", "<dir>"},          {"bin/game", "#!/bin/sh\necho one\n+x"},
                  {"data", "<dir>"},         {"data/a.txt", "alpha"},
                  {"data/b.txt", "kept as is"}, {"old_only.txt", "removed in 2.0"}};
inline const Tree kV2 = {{"bin", "<dir>"},           {"bin/game", "#!/bin/sh\necho two\n+x"},
                  {"data", "<dir>"},          {"data/a.txt", "alpha, changed"},
                  {"data/b.txt", "kept as is"}, {"empty", "<dir>"},
                  {"new.txt", "added in 2.0"}};
// The game's own storage, which a full game update keeps.
inline const Tree kKept = {{"AA.Storage", "<dir>"}, {"AA.Storage/save.dat", "save"}, {"windows", "<dir>"},
                    {"windows/w.ini", "w"},  {"Components", "<dir>"},         {"Components/c", "c"},
                    {".rum", "<dir>"},       {".rum/r", "r"}};

inline void writeTree(const fs::path& root, const Tree& tree) {
  fs::create_directories(root);
  for (const auto& [name, content] : tree) {
    const fs::path path = root / name;
    if (content == "<dir>") {
      fs::create_directories(path);
      continue;
    }
    const bool exec = content.size() >= 2 && content.ends_with("+x");
    std::ofstream(path, std::ios::binary) << (exec ? content.substr(0, content.size() - 2) : content);
    ::chmod(path.c_str(), exec ? 0755 : 0644);
  }
}

inline Tree readTree(const fs::path& root, const std::string& skip = "") {
  Tree tree;
  if (!fs::exists(root)) return tree;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string name = entry.path().lexically_relative(root).generic_string();
    if (name == skip) continue;
    if (entry.is_directory()) {
      tree[name] = "<dir>";
      continue;
    }
    const bool exec = (fs::status(entry.path()).permissions() & fs::perms::owner_exec) != fs::perms::none;
    tree[name] = testing_support::readFile(entry.path().string()) + (exec ? "+x" : "");
  }
  return tree;
}

inline Tree merged(Tree a, const Tree& b) {
  a.insert(b.begin(), b.end());
  return a;
}

// The names whose presence or content differs, so that a failure with
// large files names them instead of printing them.
inline std::vector<std::string> differences(const Tree& actual, const Tree& expected) {
  std::vector<std::string> names;
  for (const auto& [name, content] : actual) {
    const auto other = expected.find(name);
    if (other == expected.end() || other->second != content) names.push_back(name);
  }
  for (const auto& [name, content] : expected)
    if (!actual.contains(name)) names.push_back(name);
  return names;
}

inline testing_support::ProcessResult publish(const std::vector<std::string>& args) {
  std::vector<std::string> argv{LAUNCHER_PUBLISH_EXE};
  argv.insert(argv.end(), args.begin(), args.end());
  return testing_support::runProgram(argv, {});
}

// Publishes the versions in order, as a publisher releases them; returns the
// manifest's URL path, empty after a failure. An empty `manifestPath` takes
// the brand's.
inline std::string publishVersions(const CdnFolder& cdn, UPDATE component,
                            const std::vector<std::pair<std::string, Tree>>& versions,
                            const std::string& manifestPath = "") {
  TempDir sources;
  std::string published;
  for (const auto& [version, tree] : versions) {
    writeTree(sources.path() / version, tree);
    std::vector<std::string> args{"component", updateName(component), version, (sources.path() / version).string(),
                                  cdn.path().string()};
    if (!manifestPath.empty()) args.insert(args.end(), {"--manifest-path", manifestPath});
    const auto result = publish(args);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out.rfind("manifest: /", 0), 0u) << result.out;
    if (result.exitCode != 0 || result.out.rfind("manifest: /", 0) != 0) return "";
    published = result.out.substr(10, result.out.find('\n') - 10);
  }
  return published;
}

// A published file on disk, named relative to the manifest's folder
// ("2.0/full.zip"); an empty name gives the manifest itself.
inline fs::path publishedFile(const CdnFolder& cdn, const std::string& manifestPath, const std::string& name = "") {
  const fs::path manifest = cdn.path() / fs::path(manifestPath).relative_path();
  return name.empty() ? manifest : manifest.parent_path() / name;
}

inline std::string& manifestPathOf(UPDATE component) {
  UpdateJSONs& paths = UpdateJSONs::instance();
  switch (component) {
    case launcher: return paths.launcherPath;
    case app_loader: return paths.appLoaderPath;
    case app_components: return paths.appComponentsPath;
    case app_modules: return paths.appModulesPath;
    default: return paths.appGamePath;
  }
}

// As the worker starts it: the CDN list holds the hosts in order, and the
// component's manifest loader starts ahead. `root` names the CDN's way of
// serving them (CDN_URL, CDN_SLOW_URL, ...).
inline void startManifestLoader(UPDATE component, const std::vector<const CdnFolder*>& hosts,
                                const std::string& manifestPath, const std::string& root = "CDN_URL") {
  URLConfig::cdnURLs() = URLConfig::URLs();
  for (const CdnFolder* host : hosts)
    URLConfig::cdnURLs().add(testing_support::folderBase(*host, testing_support::cdn()[root]), false);
  manifestPathOf(component) = manifestPath;
  manifestLoader(component)->start();
}

// The update as the worker runs it: updateComponent waits for the loader.
inline RESULT_CODE runUpdate(UPDATE component, const std::vector<const CdnFolder*>& hosts,
                             const std::string& manifestPath, const std::string& root = "CDN_URL") {
  startManifestLoader(component, hosts, manifestPath, root);
  const RESULT_CODE result = updateComponent(component);
  clearManifestLoaders();
  return result;
}

// A repair of the component's folder from the file index of `version`.
inline RESULT_CODE runRepair(UPDATE component, const CdnFolder& cdn, const std::string& manifestPath,
                             const std::string& version, RepairCounts& counts) {
  startManifestLoader(component, {&cdn}, manifestPath);
  RESULT_CODE result = manifestLoader(component)->wait();
  if (result == SUCCESS)
    result = repairFolder(component, manifestLoader(component)->info, version, componentDir(component), counts);
  clearManifestLoaders();
  return result;
}

// Where the update keeps its download of a published item of `component`:
// the full package, or the patch from `from`.
inline fs::path downloaded(const CdnFolder& cdn, const std::string& manifestPath, UPDATE component = app_game,
                    const std::string& from = "") {
  CUpdateINFO manifest;
  manifest.currentPath = manifestFolder(manifestPath);
  EXPECT_EQ(manifest.loadText(testing_support::readFile(publishedFile(cdn, manifestPath)).c_str()), SUCCESS);
  return downloadPath(component, from.empty() ? manifest.full : manifest.patches[from]);
}

inline fs::path partOf(const fs::path& download) { return download.string() + ".part"; }

// What earlier downloads may have left in the launcher's temporary folder.
inline void clearDownloads() {
  for (UPDATE component : {app_loader, app_components, app_modules, app_game})
    fs::remove_all(fs::path(tempDir()) / updateName(component));
}

// A component installed at `version` (null: neither folder nor record) with
// the files of `tree`. Removes the folder, the record and the downloads of
// the update again.
class Installed {
 public:
  Installed(UPDATE component, const char* version, const Tree& tree)
      : component_(component), folder_(componentDir(component)), recordFile_(versionFilePath(component)) {
    clear();
    versionRecord(component)->version = version != nullptr ? version : "";
    if (version != nullptr) {
      writeTree(folder_, tree);
      fs::create_directories(recordFile_.parent_path());
      std::ofstream(recordFile_) << R"({"update":{"name":")" << updateName(component) << R"(","version":")"
                                 << version << R"("}})";
    }
    recordBefore_ = record();
  }
  ~Installed() {
    clear();
    std::error_code keptWhenUsed;
    fs::remove(recordFile_.parent_path(), keptWhenUsed);  // only when the record made it and it is empty
    versionRecord(component_)->version.clear();
  }
  Installed(const Installed&) = delete;
  Installed& operator=(const Installed&) = delete;

  const fs::path& folder() const { return folder_; }
  // The folder's files, without the record when it lives there.
  Tree tree() const {
    const fs::path recordInFolder = recordFile_.lexically_relative(folder_);
    return readTree(folder_, *recordInFolder.begin() == ".." ? "" : recordInFolder.generic_string());
  }
  std::string record() const { return testing_support::readFile(recordFile_); }
  bool recordExists() const { return fs::exists(recordFile_); }
  const std::string& recordBefore() const { return recordBefore_; }

 private:
  void clear() const {
    fs::remove_all(folder_);
    fs::remove(recordFile_);
    clearDownloads();
  }

  UPDATE component_;
  fs::path folder_;
  fs::path recordFile_;
  std::string recordBefore_;
};

inline bool records(const std::string& recordText, const std::string& version) {
  return recordText.find("\"" + version + "\"") != std::string::npos;
}

// Access-log lines of requests for this folder; waits until one names
// `expected`, because nginx may log a request after its client saw the end.
inline std::vector<std::string> requestsFor(const CdnFolder& folder, const std::string& expected) {
  const std::string prefix = "/" + fs::path(folder.path()).filename().string() + "/";
  std::vector<std::string> lines;
  for (int attempt = 0; attempt < 500; ++attempt) {
    lines.clear();
    bool seen = false;
    for (const auto& line :
         testing_support::splitLines(testing_support::readFile(testing_support::cdn()["CDN_ACCESS_LOG"]), "\n")) {
      if (line.find(prefix) == std::string::npos) continue;
      lines.push_back(line);
      seen = seen || line.find(expected) != std::string::npos;
    }
    if (seen) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return lines;
}

inline bool anyNames(const std::vector<std::string>& lines, const std::string& part) {
  for (const auto& line : lines)
    if (line.find(part) != std::string::npos) return true;
  return false;
}

// nginx's requests for the packages of `version` in the folder, in order,
// once `expected` of them are logged.
inline std::vector<testing_support::CdnRequest> packageRequestsOf(const CdnFolder& cdn, const std::string& manifestPath,
                                                           size_t expected, const std::string& version = "2.0") {
  return testing_support::cdnRequests(
      testing_support::folderName(cdn) + manifestFolder(manifestPath) + "/" + version + "/", expected);
}

// The same as "file status", then the Range header when one was sent. The
// tail a streamed install asks for before the package (a range that ends at
// its last byte) is left out: these are the package's downloads.
inline std::vector<std::string> packageRequests(const CdnFolder& cdn, const std::string& manifestPath, size_t expected,
                                         const std::string& version = "2.0") {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  for (;;) {
    std::vector<std::string> out;
    for (const auto& request : packageRequestsOf(cdn, manifestPath, 0, version)) {
      const std::string name = fs::path(request.target).filename().string();
      std::error_code error;
      const uintmax_t size = fs::file_size(publishedFile(cdn, manifestPath, version + "/" + name), error);
      const std::string last = "-" + std::to_string(size - 1);
      if (!error && request.status == 206 && request.range.size() > last.size() &&
          request.range.compare(request.range.size() - last.size(), last.size(), last) == 0)
        continue;
      out.push_back(name + " " + std::to_string(request.status) + (request.range == "-" ? "" : " " + request.range));
    }
    if (out.size() >= expected || std::chrono::steady_clock::now() > deadline) return out;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Changes the time of the first central-directory entry: same size, still
// extracts, so only the checksum can notice.
inline void tamperEntryTime(const fs::path& zip) {
  std::string bytes = testing_support::readFile(zip);
  const size_t central = bytes.find("PK\x01\x02");
  ASSERT_NE(central, std::string::npos);
  bytes[central + 12] = static_cast<char>(bytes[central + 12] ^ 0x01);
  std::ofstream(zip, std::ios::binary | std::ios::trunc) << bytes;
}

// One byte in the middle of the file changed: same size, so the transfer
// cannot tell.
inline void flipMiddleByte(const fs::path& file) {
  std::string bytes = testing_support::readFile(file);
  ASSERT_FALSE(bytes.empty()) << file;
  bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x5a);
  testing_support::writeBytes(file, bytes);
}

// The end-of-directory record's signature garbled: same size, but no zip
// reader finds the archive's directory any more.
inline void breakZipDirectory(const fs::path& zip) {
  std::string bytes = testing_support::readFile(zip);
  const size_t end = bytes.rfind("PK\x05\x06");
  ASSERT_NE(end, std::string::npos) << zip;
  bytes[end] = 'X';
  testing_support::writeBytes(zip, bytes);
}

// The manifest as a publisher without digests writes it: every "checksum"
// empty, so nothing but the patch library and the zip reader judge the files.
inline void dropChecksums(const fs::path& manifest) {
  const std::string text = testing_support::readFile(manifest);
  const std::string without = std::regex_replace(text, std::regex(R"("checksum": "[0-9a-f]+")"), R"("checksum": "")");
  ASSERT_NE(without, text) << text;
  testing_support::writeBytes(manifest, without);
}

}  // namespace publish_support
