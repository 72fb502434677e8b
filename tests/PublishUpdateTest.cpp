// Component updates from trees laid out by launcher-publish on the local
// nginx, driven in-process through updateComponent.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "Launcher/Transport/URLConfig.h"
#include "Launcher/Update/ComponentUpdate.h"
#include "Launcher/Update/ManifestLoader.h"
#include "Launcher/Update/StoragePaths.h"
#include "Launcher/Update/VersionInfo.h"
#include "Servers.h"
#include "TestDriver.h"
#include "TestSupport.h"

namespace fs = std::filesystem;
using namespace Launcher;
using testing_support::CdnFolder;
using testing_support::TempDir;

namespace {

// relative path -> content ("<dir>" for folders), "+x" appended for
// executable files.
using Tree = std::map<std::string, std::string>;

const Tree kV1 = {{"bin", "<dir>"},          {"bin/game", "#!/bin/sh\necho one\n+x"},
                  {"data", "<dir>"},         {"data/a.txt", "alpha"},
                  {"data/b.txt", "kept as is"}, {"old_only.txt", "removed in 2.0"}};
const Tree kV2 = {{"bin", "<dir>"},           {"bin/game", "#!/bin/sh\necho two\n+x"},
                  {"data", "<dir>"},          {"data/a.txt", "alpha, changed"},
                  {"data/b.txt", "kept as is"}, {"empty", "<dir>"},
                  {"new.txt", "added in 2.0"}};
// The game's own storage, which a full game update keeps.
const Tree kKept = {{"AA.Storage", "<dir>"}, {"AA.Storage/save.dat", "save"}, {"windows", "<dir>"},
                    {"windows/w.ini", "w"},  {"Components", "<dir>"},         {"Components/c", "c"},
                    {".rum", "<dir>"},       {".rum/r", "r"}};

void writeTree(const fs::path& root, const Tree& tree) {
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

Tree readTree(const fs::path& root, const std::string& skip = "") {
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

Tree merged(Tree a, const Tree& b) {
  a.insert(b.begin(), b.end());
  return a;
}

testing_support::ProcessResult publish(const std::vector<std::string>& args) {
  std::vector<std::string> argv{LAUNCHER_PUBLISH_EXE};
  argv.insert(argv.end(), args.begin(), args.end());
  return testing_support::runProgram(argv, {});
}

// Access-log lines of requests for this folder; waits until one names
// `expected`, because nginx may log a request after its client saw the end.
std::vector<std::string> requestsFor(const CdnFolder& folder, const std::string& expected) {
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

bool anyNames(const std::vector<std::string>& lines, const std::string& part) {
  for (const auto& line : lines)
    if (line.find(part) != std::string::npos) return true;
  return false;
}

// Changes the time of the first central-directory entry: same size, still
// extracts, so only the checksum can notice.
void tamperEntryTime(const fs::path& zip) {
  std::string bytes = testing_support::readFile(zip);
  const size_t central = bytes.find("PK\x01\x02");
  ASSERT_NE(central, std::string::npos);
  bytes[central + 12] = static_cast<char>(bytes[central + 12] ^ 0x01);
  std::ofstream(zip, std::ios::binary | std::ios::trunc) << bytes;
}

TEST(PublishUpdate, UpdatesFromPublishedTrees) {
  testing_support::LauncherDirLock lock;
  keepTelemetryOff();
  TestDriver driver;
  const struct {
    const char* what;
    UPDATE component;
    const char* installed;  // null: no record, no folder
    Tree before;
    bool tamper;            // full.zip altered on the CDN after publishing
    RESULT_CODE result;
    Tree after;             // without the record file
    const char* fetched;    // the package the access log must show, or null
    const char* notFetched;
  } cases[] = {
      {"fresh install", app_game, nullptr, {}, false, SUCCESS, kV2, "/2.0/full.zip", "/2.0/from-"},
      {"patch", app_game, "1.0", kV1, false, SUCCESS, kV2, "/2.0/from-1.0.rtp", "/2.0/full.zip"},
      {"patch, record in dataDir", app_modules, "1.0", kV1, false, SUCCESS, kV2, "/2.0/from-1.0.rtp",
       "/2.0/full.zip"},
      {"no matching patch", app_game, "0.9", merged(merged(kV1, kKept), {{"stray", "x"}}), false, SUCCESS,
       merged(kV2, kKept), "/2.0/full.zip", "/2.0/from-"},
      {"equal versions", app_game, "2.0", kV1, false, SUCCESS, kV1, nullptr, "/2.0/"},
      {"checksum mismatch", app_game, "0.9", kV1, true, FAIL_TO_DOWNLOAD, kV1, "/2.0/full.zip", "/2.0/from-"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CdnFolder cdn;
    TempDir sources;
    writeTree(sources.path() / "1.0", kV1);
    writeTree(sources.path() / "2.0", kV2);
    const std::string name = updateName(c.component);
    std::string manifestPath;
    for (const char* version : {"1.0", "2.0"}) {
      const auto published = publish({"component", name, version, (sources.path() / version).string(), cdn.path()});
      ASSERT_EQ(published.exitCode, 0) << published.err;
      ASSERT_EQ(published.out.rfind("manifest: /", 0), 0u) << published.out;
      manifestPath = published.out.substr(10, published.out.find('\n') - 10);
    }
    if (c.tamper) tamperEntryTime(cdn.path() / fs::path(manifestPath).relative_path().parent_path() / "2.0/full.zip");

    const fs::path folder = componentDir(c.component);
    const fs::path recordFile = versionFilePath(c.component);
    fs::remove_all(folder);
    fs::remove(recordFile);
    CVersionInfo& record = *versionRecord(c.component);
    record.version = c.installed != nullptr ? c.installed : "";
    if (c.installed != nullptr) {
      writeTree(folder, c.before);
      fs::create_directories(recordFile.parent_path());
      std::ofstream(recordFile) << R"({"update":{"name":")" << name << R"(","version":")" << c.installed << R"("}})";
    }
    const std::string recordBefore = testing_support::readFile(recordFile.string());

    const std::string base = cdn.url("").substr(0, cdn.url("").size() - 1);
    URLConfig::cdnURLs() = URLConfig::URLs();
    URLConfig::cdnURLs().add(base, false);
    (c.component == app_game ? UpdateJSONs::instance().appGamePath : UpdateJSONs::instance().appModulesPath) =
        manifestPath;
    manifestLoader(c.component)->start();
    EXPECT_EQ(updateComponent(c.component), c.result);
    clearManifestLoaders();

    const fs::path recordInFolder = recordFile.lexically_relative(folder);
    EXPECT_EQ(readTree(folder, *recordInFolder.begin() == ".." ? "" : recordInFolder.generic_string()), c.after);
    const std::string recordAfter = testing_support::readFile(recordFile.string());
    if (c.result == SUCCESS && (c.installed == nullptr || std::string(c.installed) != "2.0")) {
      EXPECT_NE(recordAfter.find(R"("2.0")"), std::string::npos) << recordAfter;
    } else {
      EXPECT_EQ(recordAfter, recordBefore);
    }
    const auto requests = requestsFor(cdn, c.fetched != nullptr ? c.fetched : ".json");
    if (c.fetched != nullptr) {
      EXPECT_TRUE(anyNames(requests, c.fetched));
    }
    EXPECT_FALSE(anyNames(requests, c.notFetched));

    fs::remove_all(folder);
    fs::remove(recordFile);
    std::error_code keptWhenUsed;
    fs::remove(recordFile.parent_path(), keptWhenUsed);  // only when the record made it and it is empty
    record.version.clear();
  }
}

}  // namespace
