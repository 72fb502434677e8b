// What a hostile portal or CDN can make of the launcher through the real
// transport: every answer ends in its documented result, and nothing outside
// the folders the answer may change is touched.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "Launcher/Base/Config.h"
#include "Launcher/Base/StoragePaths.h"
#include "Launcher/Brand/Resources.h"
#include "Launcher/Transport/Download/Download.h"
#include "Launcher/Transport/Http/CURLWrapper.h"
#include "Launcher/Transport/ServerList/URLConfig.h"
#include "Launcher/Update/ComponentUpdate.h"
#include "Launcher/Update/URLConfigSteps.h"
#include "Launcher/Update/UpdateInfo.h"
#include "tests/support/Capture.h"
#include "tests/support/DownloadSupport.h"
#include "tests/support/Servers.h"
#include "tests/support/TestHost.h"
#include "tests/support/TestSupport.h"

using namespace Launcher;
using namespace Launcher::URLConfig;
using namespace testing_support;
namespace fs = std::filesystem;

namespace {

// The per-user tree of this process in a folder of its own (the storage
// paths are computed once per process), with the brand loaded.
fs::path appData() {
  static TempDir home;
  static const int once = (setEnvironmentVariable("XDG_DATA_HOME", home.str()), 0);
  (void)once;
  EXPECT_EQ(Config::instance().loadText(readResourceText(RESOURCE_LAUNCHER_CONFIG).c_str()), SUCCESS);
  return fs::path(appDataDir()).parent_path();
}

// Everything a case could reach: the per-user tree and the storage folder
// beside the program, keyed by path.
Tree everything() {
  Tree all;
  for (const auto& entry : fs::directory_iterator(appData())) {
    // Windows keeps a folder of its own in the shared roaming folder (under
    // Wine with links into the home folder): not the launcher's.
    const std::string name = entry.path().filename().string();
    if (name == "Microsoft") continue;
    if (!entry.is_directory()) {
      all["data/" + name] = readFile(entry.path());
      continue;
    }
    all["data/" + name + "/"] = "";
    for (const auto& [path, content] : tree(entry.path())) all["data/" + name + "/" + path] = content;
  }
  if (fs::exists(dataDir()))
    for (const auto& [path, content] : tree(dataDir())) all["storage/" + path] = content;
  return all;
}

std::string relativeToData(const NativeString& path) {
  return "data/" + fs::path(path).lexically_relative(appData()).generic_string();
}

size_t faultRequests(const std::string& fragment) {
  size_t count = 0;
  for (const auto& line : splitLines(readFile(fault()["FAULT_LOG"]), "\n"))
    if (line.rfind("request ", 0) == 0 && line.find(fragment) != std::string::npos) ++count;
  return count;
}

std::string portalDocument(const std::string& images) {
  return R"({"scheme_version":"v1.4","urls":{"lorvo":["https://portal.example"],"cdn":["https://cdn.example"]},)"
         R"("in_game_resource":{"images":)" + images + R"(},"time_stamp":"380787695931900"})";
}

TEST(HostileServer, AnswersEndInTheirResultAndTouchNothingElse) {
  const fs::path data = appData();
  LauncherDirLock lock;
  fs::create_directories(appStorageDir());
  std::ofstream(fs::path(appStorageDir()) / ".storage") << R"({"swf":"44"})";
  CdnFolder folder;
  const std::string cdnBase = folderBase(folder, cdn()["CDN_URL"]);
  folder.publish("img.png", "png");
  const std::string loopId = uniqueId();
  const std::string portalPath = "v1.4/vks/launcher";
  const std::string cachedList = "storage/.config/url_config.json";

  // A portal host that serves `answer`, from its own folder on the CDN.
  const auto portalServing = [&folder](const std::string& name, const std::string& answer) {
    folder.publish(name + "/v1.4/vks/launcher", answer);
    return folderBase(folder, cdn()["CDN_URL"]) + "/" + name;
  };
  const auto refreshFrom = [](const std::string& portal) {
    return [portal] {
      portalURLs().clear();
      useHosts("lorvo", {portal});
      return refreshURLConfig();
    };
  };
  const auto itemNamed = [](const std::string& file) {
    return [file] {
      CUpdateINFO manifest;
      const std::string text = R"({"update":{"name":"app_game","version":"2","full":{"file":")" + file +
                               R"(","size":3}}})";
      EXPECT_EQ(manifest.loadText(text.c_str()), SUCCESS);
      return applyItem(app_game, &manifest.full, nullptr, gameDir());
    };
  };
  const std::string part = relativeToData(tempDir() + NSTR("pkg.zip.part"));
  std::vector<std::string> downloaded;  // the component's download folder after the names above
  constexpr uint64_t kPackageSize = 2 << 20;

  const struct {
    const char* what;
    std::function<RESULT_CODE()> act;
    RESULT_CODE result;
    const char* logged;                   // the start of a line the case logs, if any
    std::set<std::string> mayChange;      // paths the case may add or change
    std::function<void(const Tree& after)> check;  // more to see, if anything
  } cases[] = {
      {"portal answer nested 200,000 deep (not JSON: not applied, not cached)",
       refreshFrom(portalServing("deep", std::string(200000, '['))), SUCCESS, nullptr, {}, nullptr},
      {"portal answer closed 200,000 deep", refreshFrom(portalServing("deep-closed", std::string(200000, '[') +
                                                                                       std::string(200000, ']'))),
       SUCCESS, nullptr, {}, nullptr},
      {"portal answer past the text limit, announced",
       refreshFrom(portalServing("huge", std::string(kMaxTextAnswerBytes + 1, ' ') + portalDocument("{}"))),
       FAIL_TO_DOWNLOAD_CONFIG, "fail to download config(23, 200)", {}, nullptr},
      {"portal answer past the text limit, chunked",
       refreshFrom(fault()["FAULT_URL"] + "chunked/" + std::to_string(256 << 20)), FAIL_TO_DOWNLOAD_CONFIG,
       "fail to download config(23, 200)", {}, nullptr},
      {"portal that redirects to itself", refreshFrom(fault()["FAULT_URL"] + "loop/" + loopId),
       FAIL_TO_DOWNLOAD_CONFIG, "fail to download config(47, 302)", {},
       [&](const Tree&) { EXPECT_EQ(faultRequests("/loop/" + loopId), static_cast<size_t>(kMaxRedirects) + 1); }},
      {"portal answer that trickles past the time-out", refreshFrom(fault()["FAULT_URL"] + "slow/1000/100"),
       FAIL_TO_DOWNLOAD_CONFIG, "fail to download config(28, 200)", {}, nullptr},
      {"image names that leave the resource folder",
       [&] {
         const std::string document = portalDocument(
             R"({"../../../../x":"/img.png","../AA.Storage":"/img.png","/tmp/launcher-hostile-x":"/img.png",)"
             R"("..\\..\\y":"/img.png","Splash.png":"/img.png"})");
         imageMap().clear();
         const RESULT_CODE refreshed = refreshFrom(portalServing("images", document))();
         useCdnHosts({cdnBase});
         downloadInGameImages();
         return refreshed;
       },
       SUCCESS, "refused name ../../../../x : not a plain name inside ",
       {"storage/.config/", cachedList, relativeToData(resourceDir()),
        relativeToData(resourceDir() + NSTR("Splash.png")),
        relativeToData(resourceDir() + NSTR("Splash.png.cache"))},
       [&](const Tree& after) {
         EXPECT_EQ(after.at(relativeToData(resourceDir() + NSTR("Splash.png"))), "png");
         EXPECT_FALSE(fs::exists("/tmp/launcher-hostile-x"));
       }},
      // A download's name is an item id followed by the URL's last element,
      // so ".." or a drive letter cannot leave the component's folder.
      {"manifest file names \"..\" and \"C:pkg.zip\" stay in the component's folder",
       [&] {
         RESULT_CODE result = itemNamed("..")();
         if (result == FAIL_TO_DOWNLOAD) result = itemNamed("C:pkg.zip")();
         for (const auto& entry : fs::directory_iterator(tempDir() + NSTR("app_game")))
           downloaded.push_back(entry.path().filename().string());
         fs::remove_all(tempDir() + NSTR("app_game"));
         return result;
       },
       FAIL_TO_DOWNLOAD, nullptr, {},
       [&](const Tree&) {
         for (const auto& name : downloaded) EXPECT_EQ(name.find('/'), std::string::npos) << name;
         EXPECT_FALSE(downloaded.empty()) << "the download went elsewhere";
       }},
      {"package body past the manifest's size, chunked",
       [&] {
         useCdnHosts({fault()["FAULT_URL"] + "chunked/" + std::to_string(100 * kPackageSize)});
         return downloadItem(DownloadItem{"/pkg.zip", kPackageSize}, tempDir() + NSTR("pkg.zip"), true);
       },
       MISMATCH_FILE_SIZE, nullptr, {part},
       [&](const Tree& after) {
         ASSERT_TRUE(after.count(part));
         EXPECT_LE(after.at(part).size(), kPackageSize);
         fs::remove(tempDir() + NSTR("pkg.zip.part"));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(configDir() + NSTR("url_config.json"));
    useCdnHosts({"https://cdn.before.example"});
    const Tree before = everything();
    TestHost host;
    Capture capture;

    EXPECT_STREQ(resultCodeName(c.act()), resultCodeName(c.result));
    if (c.logged != nullptr) {
      const auto lines = capture.logLines();
      EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                              [&](const std::string& line) { return line.rfind(c.logged, 0) == 0; }))
          << "no line starting with: " << c.logged;
    }

    const Tree after = everything();
    std::set<std::string> paths;
    for (const auto& entry : before) paths.insert(entry.first);
    for (const auto& entry : after) paths.insert(entry.first);
    for (const auto& path : paths) {
      if (c.mayChange.count(path)) continue;
      const auto was = before.find(path), is = after.find(path);
      EXPECT_TRUE(was != before.end() && is != after.end() && was->second == is->second)
          << path << (was == before.end() ? " appeared" : is == after.end() ? " vanished" : " changed");
    }
    if (c.check) c.check(after);
  }
  fs::remove(configDir() + NSTR("url_config.json"));
  fs::remove_all(userDir());
  portalURLs().clear();
  cdnURLs().clear();
  imageMap().clear();
}

// A package of 4 GiB and more, a sparse file on the CDN, continued from a
// partial file that holds all but its last 2 MiB: the manifest's size, the
// range offsets, the size check, the pieces and the progress all count past
// 32 bits, over one connection and in ranges over several.
TEST(HostileServer, PackagesOverFourGibibytesDownloadWhole) {
  constexpr uint64_t kSize = (4ull << 30) + (1 << 20);
  constexpr uint64_t kHeld = kSize - (2 << 20);
  constexpr uint64_t kPiece = 1 << 20;
  CdnFolder folder;
  const fs::path served = folder.path() / "huge.pak";
  std::ofstream(served, std::ios::binary) << "start";
  std::error_code error;
  fs::resize_file(served, kSize - 3, error);
  if (error) GTEST_SKIP() << folder.path() << " cannot hold a sparse file of 4 GiB: " << error.message();
  std::ofstream(served, std::ios::binary | std::ios::app) << "end";
  CUpdateINFO manifest;
  ASSERT_EQ(manifest.loadText((R"({"update":{"full":{"file":"huge.pak","size":)" + std::to_string(kSize) + "}}}")
                                  .c_str()),
            SUCCESS);
  ASSERT_EQ(manifest.full.size, kSize);
  useCdnHosts({folderBase(folder, cdn()["CDN_URL"]) + "/"});

  const struct {
    int connections;
    std::vector<std::string> ranges;  // nginx's 206 answers
  } cases[] = {
      {1, {"bytes=" + std::to_string(kHeld) + "-"}},
      {4,
       {"bytes=" + std::to_string(kHeld) + "-" + std::to_string(kHeld + kPiece - 1),
        "bytes=" + std::to_string(kHeld + kPiece) + "-" + std::to_string(kSize - 1)}},
  };
  size_t before = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.connections);
    TransferSettings settings;
    settings.connections = c.connections;
    // Every connection from the start, however fast the first one is.
    settings.helpWindowMilliseconds = 0;
    const ScopedTransferSettings scoped(settings);
    TempDir target;
    const fs::path destination = target.path() / "huge.pak";
    const fs::path part = target.path() / "huge.pak.part";
    std::ofstream(part, std::ios::binary) << "start";
    fs::resize_file(part, kHeld, error);
    if (error) GTEST_SKIP() << target.path() << " cannot hold a sparse file of 4 GiB: " << error.message();
    TestHost host;

    ASSERT_EQ(downloadItem(DownloadItem{manifest.full.url, manifest.full.size}, destination.native(), true),
              SUCCESS);

    EXPECT_EQ(fs::file_size(destination), kSize);
    std::ifstream file(destination, std::ios::binary);
    char head[5] = {}, tail[3] = {};
    file.read(head, sizeof(head));
    file.seekg(-3, std::ios::end);
    file.read(tail, sizeof(tail));
    EXPECT_EQ(std::string(head, 5), "start");
    EXPECT_EQ(std::string(tail, 3), "end");
    const auto requests = cdnRequests(folderName(folder) + "/huge.pak", before + c.ranges.size());
    ASSERT_EQ(requests.size(), before + c.ranges.size());
    std::vector<std::string> ranges;
    long long bytes = 0;
    for (size_t i = before; i < requests.size(); ++i) {
      EXPECT_EQ(requests[i].status, 206);
      ranges.push_back(requests[i].range);
      bytes += requests[i].bytes;
    }
    std::sort(ranges.begin(), ranges.end());
    EXPECT_EQ(ranges, c.ranges);
    EXPECT_EQ(bytes, static_cast<long long>(kSize - kHeld));
    ASSERT_FALSE(host.progress.empty());
    EXPECT_FLOAT_EQ(host.progress.back(), 1.0f);
    before = requests.size();
  }
  cdnURLs().clear();
}

}  // namespace
