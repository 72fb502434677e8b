// Component updates from trees laid out by launcher-publish on the local
// nginx, driven in-process through updateComponent.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <thread>

#include "Launcher/Base/BlockedFile.h"
#include "Launcher/Base/Checksum.h"
#include "Launcher/Base/FilePlacement.h"
#include "Launcher/Base/StoragePaths.h"
#include "Launcher/Transport/Http/TransferSettings.h"
#include "Launcher/Transport/ServerList/URLConfig.h"
#include "Launcher/Transport/Zip/Unzip.h"
#include "Launcher/Update/ComponentUpdate.h"
#include "Launcher/Update/ManifestLoader.h"
#include "Launcher/Update/UpdateInfo.h"
#include "Launcher/Update/VersionInfo.h"
#include "tests/support/Capture.h"
#include "tests/support/DownloadSupport.h"
#include "tests/support/PatchTestSupport.h"
#include "tests/support/PublishSupport.h"
#include "tests/support/Servers.h"
#include "tests/support/TestDriver.h"
#include "tests/support/TestSupport.h"
#include "tests/support/ZipFixture.h"

namespace fs = std::filesystem;
using namespace Launcher;
using testing_support::CdnFolder;
using testing_support::TempDir;

namespace {

using namespace publish_support;

class PublishUpdate : public testing::Test {
 protected:
  void SetUp() override { keepTelemetryOff(); }

  testing_support::LauncherDirLock lock_;
};

TEST_F(PublishUpdate, UpdatesFromPublishedTrees) {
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
    const std::string manifestPath = publishVersions(cdn, c.component, {{"1.0", kV1}, {"2.0", kV2}});
    ASSERT_FALSE(manifestPath.empty());
    if (c.tamper) {
      tamperEntryTime(publishedFile(cdn, manifestPath, "2.0/full.zip"));
      // Without an index the package is the only way, and its digest alone
      // can refuse it.
      dropIndexes(publishedFile(cdn, manifestPath));
    }

    Installed installed(c.component, c.installed, c.before);
    EXPECT_EQ(runUpdate(c.component, {&cdn}, manifestPath), c.result);

    EXPECT_EQ(installed.tree(), c.after);
    if (c.result == SUCCESS && (c.installed == nullptr || std::string(c.installed) != "2.0")) {
      EXPECT_TRUE(records(installed.record(), "2.0")) << installed.record();
    } else {
      EXPECT_EQ(installed.record(), installed.recordBefore());
    }
    const auto requests = requestsFor(cdn, c.fetched != nullptr ? c.fetched : ".json");
    if (c.fetched != nullptr) {
      EXPECT_TRUE(anyNames(requests, c.fetched));
    }
    EXPECT_FALSE(anyNames(requests, c.notFetched));
  }
}

// A patch that cannot be applied gives way to the full package: the new
// version lands all the same, and the CDN saw the patch, then the zip.
TEST_F(PublishUpdate, PatchThatFailsFallsBackToTheFullPackage) {
  TestDriver driver;
  const struct {
    const char* what;
    std::function<void(const CdnFolder&, const std::string& manifestPath, const fs::path& installed)> damage;
  } cases[] = {
      {"installed file edited by hand, no file index published",
       [](const CdnFolder& cdn, const std::string& manifestPath, const fs::path& installed) {
         testing_support::writeBytes(installed / "data/a.txt", "edited by hand");
         dropIndexes(publishedFile(cdn, manifestPath));
       }},
      {"a file the patch adds is already there with other content",
       [](const CdnFolder&, const std::string&, const fs::path& installed) {
         testing_support::writeBytes(installed / "new.txt", "not the one 2.0 brings");
       }},
      {"patch damaged on the CDN",
       [](const CdnFolder& cdn, const std::string& manifestPath, const fs::path&) {
         flipMiddleByte(publishedFile(cdn, manifestPath, "2.0/from-1.0.rtp"));
       }},
      {"patch damaged on the CDN, manifest without checksums",
       [](const CdnFolder& cdn, const std::string& manifestPath, const fs::path&) {
         flipMiddleByte(publishedFile(cdn, manifestPath, "2.0/from-1.0.rtp"));
         dropChecksums(publishedFile(cdn, manifestPath));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CdnFolder cdn;
    const std::string manifestPath = publishVersions(cdn, app_game, {{"1.0", kV1}, {"2.0", kV2}});
    ASSERT_FALSE(manifestPath.empty());
    Installed installed(app_game, "1.0", merged(kV1, kKept));
    c.damage(cdn, manifestPath, installed.folder());

    EXPECT_EQ(runUpdate(app_game, {&cdn}, manifestPath), SUCCESS);
    EXPECT_EQ(installed.tree(), merged(kV2, kKept));
    EXPECT_TRUE(records(installed.record(), "2.0")) << installed.record();
    EXPECT_EQ(packageRequests(cdn, manifestPath, 2),
              (std::vector<std::string>{"from-1.0.rtp 200", "full.zip 200"}));
    EXPECT_FALSE(fs::exists(downloaded(cdn, manifestPath, app_game, "1.0")));
    EXPECT_FALSE(fs::exists(downloaded(cdn, manifestPath)));
  }
}

// A full package that turns out damaged is fetched once more from scratch;
// when the CDN itself serves it damaged, the update fails and says why.
TEST_F(PublishUpdate, DamagedFullPackageIsFetchedAgainFromScratch) {
  TestDriver driver;
  using Damage = std::function<void(const CdnFolder&, const std::string& manifestPath)>;
  const auto garbageDownload = [](bool partial, size_t size) {
    return [=](const CdnFolder& cdn, const std::string& manifestPath) {
      const fs::path full = downloaded(cdn, manifestPath);
      fs::create_directories(full.parent_path());
      testing_support::writeBytes(partial ? partOf(full) : full, testing_support::randomBytes(size, 7));
    };
  };
  const Damage noChecksums = [](const CdnFolder& cdn, const std::string& manifestPath) {
    dropChecksums(publishedFile(cdn, manifestPath));
  };
  const Damage zipOnCdn = [](const CdnFolder& cdn, const std::string& manifestPath) {
    breakZipDirectory(publishedFile(cdn, manifestPath, "2.0/full.zip"));
  };
  const auto both = [](Damage a, Damage b) {
    return [=](const CdnFolder& cdn, const std::string& manifestPath) {
      a(cdn, manifestPath);
      b(cdn, manifestPath);
    };
  };
  const Tree installedTree = merged(merged(kV1, kKept), {{"stray", "x"}});
  const size_t zipSize = [&] {
    CdnFolder probe;
    const std::string path = publishVersions(probe, app_game, {{"1.0", kV1}, {"2.0", kV2}});
    return fs::file_size(publishedFile(probe, path, "2.0/full.zip"));
  }();
  const struct {
    const char* what;
    Damage damage;
    RESULT_CODE result;
    Tree after;                          // without the record file
    std::optional<std::string> record;   // the version it names; none: no record file
    std::vector<std::string> requests;   // of the full package, in order
  } cases[] = {
      {"earlier download of full size is garbage", garbageDownload(false, zipSize), SUCCESS,
       merged(kV2, kKept), "2.0", {"full.zip 200"}},
      {"earlier download of full size is garbage, manifest without checksums",
       both(garbageDownload(false, zipSize), noChecksums), SUCCESS, merged(kV2, kKept), "2.0",
       {"full.zip 200"}},
      {"partial download is garbage: resumed, refused, fetched whole",
       garbageDownload(true, zipSize / 2), SUCCESS, merged(kV2, kKept), "2.0",
       {"full.zip 206 bytes=" + std::to_string(zipSize / 2) + "-", "full.zip 200"}},
      // Refused before the folder is touched.
      {"zip damaged on the CDN", zipOnCdn, FAIL_TO_DOWNLOAD, installedTree, "0.9",
       {"full.zip 200", "full.zip 200"}},
      // Found out only by extracting, after the folder was emptied: the
      // game's record went with it, so the next start installs in full.
      {"zip damaged on the CDN, manifest without checksums", both(zipOnCdn, noChecksums), FAIL_TO_OPEN_ZIP_FILE,
       kKept, std::nullopt, {"full.zip 200", "full.zip 200"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CdnFolder cdn;
    const std::string manifestPath = publishVersions(cdn, app_game, {{"1.0", kV1}, {"2.0", kV2}});
    ASSERT_FALSE(manifestPath.empty());
    Installed installed(app_game, "0.9", installedTree);
    // No index: the full package is the way from 0.9.
    dropIndexes(publishedFile(cdn, manifestPath));
    c.damage(cdn, manifestPath);

    EXPECT_STREQ(resultCodeName(runUpdate(app_game, {&cdn}, manifestPath)), resultCodeName(c.result));
    EXPECT_EQ(installed.tree(), c.after);
    EXPECT_EQ(installed.recordExists(), c.record.has_value());
    if (c.record) {
      EXPECT_TRUE(records(installed.record(), *c.record)) << installed.record();
    }
    EXPECT_EQ(packageRequests(cdn, manifestPath, c.requests.size()), c.requests);
    EXPECT_FALSE(fs::exists(downloaded(cdn, manifestPath)));
    EXPECT_FALSE(fs::exists(partOf(downloaded(cdn, manifestPath))));
  }
}

// A host whose manifest names another component is passed over; the
// packages then come from the host that served the right manifest, also when
// the first one holds that other component's packages at the same paths.
TEST_F(PublishUpdate, ManifestOfAnotherComponentMovesToTheNextHost) {
  TestDriver driver;
  const Tree otherV1 = {{"module.txt", "module one"}};
  const Tree otherV2 = {{"module.txt", "module two"}};
  for (const bool withPackages : {false, true}) {
    SCOPED_TRACE(withPackages ? "first host holds the other component's packages too"
                              : "first host holds the other component's manifest only");
    CdnFolder wrong;
    CdnFolder right;
    const std::string manifestPath = publishVersions(right, app_game, {{"1.0", kV1}, {"2.0", kV2}});
    ASSERT_FALSE(manifestPath.empty());
    ASSERT_EQ(publishVersions(wrong, app_modules, {{"1.0", otherV1}, {"2.0", otherV2}}, manifestPath),
              manifestPath);
    if (!withPackages) fs::remove_all(publishedFile(wrong, manifestPath, "2.0"));
    Installed installed(app_game, "1.0", kV1);

    EXPECT_EQ(runUpdate(app_game, {&wrong, &right}, manifestPath), SUCCESS);
    EXPECT_EQ(installed.tree(), kV2);
    EXPECT_TRUE(records(installed.record(), "2.0")) << installed.record();
    EXPECT_EQ(testing_support::cdnRequests(testing_support::folderName(wrong) + manifestPath, 1).size(), 1u);
    EXPECT_EQ(testing_support::cdnRequests(testing_support::folderName(right) + manifestPath, 1).size(), 1u);
    EXPECT_EQ(packageRequests(right, manifestPath, 1), std::vector<std::string>{"from-1.0.rtp 200"});
    EXPECT_EQ(packageRequests(wrong, manifestPath, 0), std::vector<std::string>{});
  }
}

// Cancels the run, as the window's cancel cross does, once a transfer has
// reported `fraction` of its bytes (whether or not the window was told).
class CancellingDriver : public TestDriver {
 public:
  explicit CancellingDriver(float fraction) : fraction_(fraction) {}
  void reportProgress(float fraction) override {
    TestDriver::reportProgress(fraction);
    if (fraction < fraction_ || isCancelRequested()) return;
    requestCancel();
    cancelAll();
  }

 private:
  float fraction_;
};

// Cancelled half-way through the patch, the run leaves the installed files
// and the record alone and keeps what arrived; the next run asks only for the
// rest and completes.
TEST_F(PublishUpdate, CancelledPatchDownloadResumesInTheNextRun) {
  // The new pack is added, not changed: the patch carries it whole, which
  // makes a large patch quickly.
  const Tree v1 = merged(kV1, {{"packs", "<dir>"}});
  const Tree v2 = merged(kV2, {{"packs", "<dir>"}, {"packs/world.pak", testing_support::randomBytes(8 << 20, 2)}});
  CdnFolder cdn;
  const std::string manifestPath = publishVersions(cdn, app_game, {{"1.0", v1}, {"2.0", v2}});
  ASSERT_FALSE(manifestPath.empty());
  // Without indexes the patch is not weighed first: the cancel meets its download.
  dropIndexes(publishedFile(cdn, manifestPath));
  const uintmax_t patchSize = fs::file_size(publishedFile(cdn, manifestPath, "2.0/from-1.0.rtp"));
  ASSERT_GT(patchSize, uintmax_t{4} << 20);
  Installed installed(app_game, "1.0", v1);
  const fs::path patch = downloaded(cdn, manifestPath, app_game, "1.0");
  const fs::path part = partOf(patch);

  {
    CancellingDriver driver(0.3f);
    EXPECT_EQ(runUpdate(app_game, {&cdn}, manifestPath), USERCANCELED);
  }
  ASSERT_TRUE(fs::exists(part));
  const uintmax_t kept = fs::file_size(part);
  EXPECT_GT(kept, 0u);
  EXPECT_LT(kept, patchSize);
  EXPECT_FALSE(fs::exists(patch));
  EXPECT_EQ(differences(installed.tree(), v1), std::vector<std::string>{});
  EXPECT_EQ(installed.record(), installed.recordBefore());

  {
    TestDriver driver;
    EXPECT_EQ(runUpdate(app_game, {&cdn}, manifestPath), SUCCESS);
  }
  EXPECT_EQ(differences(installed.tree(), v2), std::vector<std::string>{});
  EXPECT_TRUE(records(installed.record(), "2.0")) << installed.record();
  EXPECT_FALSE(fs::exists(part));
  const auto requests = packageRequestsOf(cdn, manifestPath, 2);
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(fs::path(requests[0].target).filename(), "from-1.0.rtp");
  EXPECT_EQ(requests[0].range, "-");
  EXPECT_EQ(fs::path(requests[1].target).filename(), "from-1.0.rtp");
  EXPECT_EQ(requests[1].status, 206);
  EXPECT_EQ(requests[1].range, "bytes=" + std::to_string(kept) + "-");
  EXPECT_EQ(requests[1].bytes, patchSize - kept);
}

// What a build pipeline packs. Jars and other FAT-host archives keep to
// ASCII names: Info-ZIP's unzip reads their names as OEM text even with the
// UTF-8 flag, so it would be no reference for others.
const Tree kProducedAscii = {
    {"bin", "<dir>"},
    {"bin/run.sh", "#!/bin/sh\necho run\n+x"},
    {"data", "<dir>"},
    {"data/deep", "<dir>"},
    {"data/deep/er", "<dir>"},
    {"data/deep/er/leaf.txt", "leaf"},
    {"data/noise.bin", testing_support::randomBytes(70000, 3)},
    {"data/text.txt", [] {
       std::string text;
       for (int line = 0; line < 2000; ++line) text += "line " + std::to_string(line) + " of the packed text\n";
       return text;
     }()},
    {"empty.txt", ""},
    {"emptydir", "<dir>"},
    {"META-INF", "<dir>"},
    {"META-INF/maven", "<dir>"},
    {"META-INF/maven/pom.properties", "version=2.0\n"},
};
const Tree kProduced = merged(kProducedAscii, {{"donn\xC3\xA9" "es", "<dir>"},
                                               {"donn\xC3\xA9" "es/caf\xC3\xA9.txt", "accents"},
                                               {"\xE5\x90\x8D\xE5\x89\x8D.txt", "kanji"}});

// A Python script run with the source folder and the archive path.
constexpr const char* kPythonZipfile = R"(
import os, sys, zipfile
source, out = sys.argv[1], sys.argv[2]
with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as archive:
    for root, dirs, files in os.walk(source):
        dirs.sort()
        for name in dirs + sorted(files):
            path = os.path.join(root, name)
            archive.write(path, os.path.relpath(path, source))
)";

// As a jar made on a FAT host: made by MS-DOS, folders with attributes 0.
constexpr const char* kPythonFatJar = R"(
import os, sys, zipfile
source, out = sys.argv[1], sys.argv[2]
with zipfile.ZipFile(out, "w") as archive:
    for root, dirs, files in os.walk(source):
        dirs.sort()
        for name in dirs + sorted(files):
            path = os.path.join(root, name)
            info = zipfile.ZipInfo.from_file(path, os.path.relpath(path, source))
            info.create_system = 0
            info.external_attr = 0
            if info.is_dir():
                info.CRC = info.compress_size = 0
                archive.mkdir(info)
                continue
            info.compress_type = zipfile.ZIP_DEFLATED
            with open(path, "rb") as data, archive.open(info, "w") as entry:
                entry.write(data.read())
)";

using PackageCommand = std::function<std::vector<std::string>(const std::string& source, const std::string& zip)>;

// A shell command with the source folder as $0 and the archive as $1.
PackageCommand shell(const std::string& command) {
  return [=](const std::string& source, const std::string& zip) {
    return std::vector<std::string>{"/bin/sh", "-c", command, source, zip};
  };
}

PackageCommand python(const char* script) {
  return [=](const std::string& source, const std::string& zip) {
    return std::vector<std::string>{PYTHON3, "-c", script, source, zip};
  };
}

std::set<std::string> namesOf(const Tree& tree) {
  std::set<std::string> names;
  for (const auto& [name, content] : tree) names.insert(name);
  return names;
}

// `zip` in place of the published full package, with the size and checksum
// the manifest must then name: what a publisher does who bypasses the tool.
void replaceFullPackage(const CdnFolder& cdn, const std::string& manifestPath, const fs::path& zip) {
  fs::copy_file(zip, publishedFile(cdn, manifestPath, "2.0/full.zip"), fs::copy_options::overwrite_existing);
  const fs::path manifest = publishedFile(cdn, manifestPath);
  std::string text = testing_support::readFile(manifest);
  text = std::regex_replace(text, std::regex(R"("size": [0-9]+)"),
                            "\"size\": " + std::to_string(fs::file_size(zip)));
  text = std::regex_replace(text, std::regex(R"("checksum": "[0-9a-f]+")"),
                            "\"checksum\": \"" + sha256File(zip.native()) + "\"");
  testing_support::writeBytes(manifest, text);
}

// Full packages made by the tools publishers use install as Info-ZIP's
// unzip extracts them; one with a compression method the launcher cannot
// read is refused by launcher-publish and, put on the CDN all the same,
// fails the update before the folder is touched.
TEST_F(PublishUpdate, FullPackagesOfOtherToolsInstallAsUnzipExtractsThem) {
  TestDriver driver;
  const struct {
    const char* what;
    PackageCommand make;
    Tree tree;
    const char* unreadableMethod;  // null: the package installs
  } cases[] = {
      {"7-Zip, UTF-8 flag on non-ASCII names", shell("cd \"$0\" && 7z a -tzip \"$1\" . >/dev/null"), kProduced,
       nullptr},
      {"7-Zip, Deflate64", shell("cd \"$0\" && 7z a -tzip -mm=Deflate64 \"$1\" . >/dev/null"), kProduced,
       "Deflate64"},
      {"bsdtar to a pipe: data descriptors", shell("cd \"$0\" && bsdtar --format zip -cf - . | cat > \"$1\""),
       kProduced, nullptr},
      {"Python zipfile", python(kPythonZipfile), kProduced, nullptr},
      {"Info-ZIP, zip64 forced, UTF-8 names without the flag", shell("cd \"$0\" && zip -q -r -fz \"$1\" ."),
       kProduced, nullptr},
      {"Info-ZIP, bzip2", shell("cd \"$0\" && zip -q -r -Z bzip2 \"$1\" ."), kProduced, "bzip2"},
      {"jar from a FAT host, folders with attributes 0", python(kPythonFatJar), kProducedAscii, nullptr},
      {"the JDK's jar", shell("jar --create --no-manifest --file \"$1\" -C \"$0\" ."), kProducedAscii, nullptr},
  };
  const Tree before = merged(merged(kV1, kKept), {{"stray", "x"}});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir work;
    const fs::path source = work.path() / "source";
    const fs::path zip = work.path() / "package.zip";
    writeTree(source, c.tree);
    const auto made = testing_support::runProgram(c.make(source.string(), zip.string()), {}, 120);
    ASSERT_EQ(made.exitCode, 0) << made.err;

    CdnFolder cdn;
    const auto published =
        publish({"component", "app_game", "2.0", source.string(), cdn.path().string(), "--package", zip.string()});
    std::string manifestPath;
    if (c.unreadableMethod == nullptr) {
      ASSERT_EQ(published.exitCode, 0) << published.err;
      manifestPath = published.out.substr(10, published.out.find('\n') - 10);
    } else {
      EXPECT_EQ(published.exitCode, 1);
      EXPECT_NE(published.err.find(std::string("compressed with ") + c.unreadableMethod), std::string::npos)
          << published.err;
      EXPECT_TRUE(fs::is_empty(cdn.path()));
      manifestPath = publishVersions(cdn, app_game, {{"2.0", c.tree}});
      ASSERT_FALSE(manifestPath.empty());
      replaceFullPackage(cdn, manifestPath, zip);
      // The index described the zip replaced; without one the full package
      // is tried directly, not after an update by what changed.
      dropIndexes(publishedFile(cdn, manifestPath));
    }

    Installed installed(app_game, "1.0", before);
    testing_support::Capture capture;
    const RESULT_CODE result = runUpdate(app_game, {&cdn}, manifestPath);

    if (c.unreadableMethod == nullptr) {
      EXPECT_STREQ(resultCodeName(result), resultCodeName(SUCCESS));
      const fs::path reference = work.path() / "unzip";
      const auto unzipped = testing_support::runProgram({"/bin/sh", "-c", "unzip -q \"$0\" -d \"$1\"", zip.string(), reference.string()},
                                                        {{"LC_ALL", "C.UTF-8"}}, 120);
      ASSERT_EQ(unzipped.exitCode, 0) << unzipped.err;
      const Tree expected = readTree(reference);
      EXPECT_EQ(namesOf(expected), namesOf(c.tree));
      EXPECT_EQ(differences(installed.tree(), merged(expected, kKept)), std::vector<std::string>{});
      EXPECT_TRUE(records(installed.record(), "2.0")) << installed.record();
      // Its file index describes every file where this tool put it: with
      // all of them gone, a repair fetches each alone and the tree is back.
      for (const auto& [name, content] : expected)
        if (content != "<dir>") fs::remove(installed.folder() / name);
      RepairCounts counts;
      EXPECT_STREQ(resultCodeName(runRepair(app_game, cdn, manifestPath, "2.0", counts)), resultCodeName(SUCCESS));
      EXPECT_EQ(differences(installed.tree(), merged(expected, kKept)), std::vector<std::string>{});
      continue;
    }
    EXPECT_STREQ(resultCodeName(result), resultCodeName(FAIL_TO_OPEN_ZIP_ITEM));
    EXPECT_EQ(installed.tree(), before);
    EXPECT_EQ(installed.record(), installed.recordBefore());
    // The package matched the manifest's digest: a second download in the
    // same run could only bring the same bytes.
    EXPECT_EQ(packageRequests(cdn, manifestPath, 1), std::vector<std::string>{"full.zip 200"});
    const auto lines = capture.logLines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
      return line.find(std::string("unsupported compression method ") + c.unreadableMethod) != std::string::npos;
    }));
    const auto events = capture.events("unzipError");
    ASSERT_FALSE(events.empty());
    for (const auto& event : events) {
      const auto& fields = event["~"];
      ASSERT_TRUE(fields.HasMember("s@method"));
      EXPECT_STREQ(fields["s@method"].GetString(), c.unreadableMethod);
      EXPECT_STREQ(fields["s@result"].GetString(), "FAIL_TO_OPEN_ZIP_ITEM");
    }
  }
}

// What an extraction leaves, entry by entry: kind and content (a link's
// target), permission bits and modification time.
std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    struct stat info {};
    EXPECT_EQ(lstat(it->path().c_str(), &info), 0) << it->path();
    std::string what;
    if (S_ISLNK(info.st_mode)) {
      what = "link " + fs::read_symlink(it->path()).string();
    } else if (S_ISDIR(info.st_mode)) {
      what = "folder";
    } else {
      what = "file " + sha256File(it->path().native()) + " mtime " + std::to_string(info.st_mtime);
    }
    out[it->path().lexically_relative(root).generic_string()] = what + " mode " + std::to_string(info.st_mode & 0777);
  }
  return out;
}

// Sets one byte of the local header of the entry `name` in `zip`.
void patchLocalHeader(const fs::path& zip, const std::string& name, size_t field, char value) {
  std::string bytes = testing_support::readFile(zip);
  const size_t at = bytes.find(std::string("PK\x03\x04", 4));
  for (size_t header = at; header != std::string::npos; header = bytes.find(std::string("PK\x03\x04", 4), header + 4)) {
    if (bytes.compare(header + 30, name.size(), name) == 0) {
      bytes[header + field] = value;
      testing_support::writeBytes(zip, bytes);
      return;
    }
  }
  FAIL() << name << " has no local header in " << zip;
}

// A full package large enough that its entries arrive over many chunks is
// extracted while it downloads, beside the folder, and lands as unzip
// extracts it. Anything wrong with it shows before the folder is touched;
// a host without ranges gets the package extracted after the download.
TEST_F(PublishUpdate, FullPackageInstallsWhileItDownloads) {
  TestDriver driver;
  using testing_support::ZipEntry;
  std::vector<ZipEntry> good{testing_support::unixFolder("data/")};
  good.push_back(testing_support::unixFile("data/big.bin", testing_support::randomBytes(3 << 19, 11)));
  for (int i = 0; i < 200; ++i)
    good.push_back(testing_support::unixFile("data/small/" + std::to_string(i) + ".txt", std::string(i * 37, 'a' + i % 26)));
  good.push_back(testing_support::unixFile("bin/game", "#!/bin/sh\necho streamed\n", 0100755));
  good.push_back(testing_support::unixLink("bin/current", "../data/big.bin"));
  good.push_back(testing_support::unixFile("data/late.txt", testing_support::randomBytes(300000, 12), 0100600));
  const auto with = [&](ZipEntry extra) {
    std::vector<ZipEntry> entries = good;
    entries.insert(entries.begin() + 150, std::move(extra));
    return entries;
  };
  testing_support::ScopedTransferSettings oneConnection({});
  const struct {
    const char* what;
    const char* root;
    std::vector<ZipEntry> entries;
    bool inRanges;         // over four connections from the start
    bool badDigest;        // the manifest names another SHA-256
    bool badLocalHeader;   // data/late.txt's local header has another CRC than the directory
    RESULT_CODE result;
    const char* logged;    // a line the run logs
  } cases[] = {
      {"fast host", "CDN_URL", good, false, false, false, SUCCESS, "extracted on the way SUCCESS"},
      {"host capped at 512 KiB/s", "CDN_SLOW_URL", good, false, false, false, SUCCESS,
       "extracted on the way SUCCESS"},
      {"in ranges", "CDN_URL", good, true, false, false, SUCCESS, "extracted on the way SUCCESS"},
      {"host without ranges", "CDN_NORANGE_URL", good, false, false, false, SUCCESS,
       "is not extracted while it downloads"},
      {"digest fails after the last byte", "CDN_URL", good, false, true, false, FAIL_TO_DOWNLOAD,
       "checksum mismatch"},
      {"entry that leaves the folder", "CDN_URL", with(testing_support::unixFile("../escaped.txt", "x")), false,
       false, false, FAIL_TO_UNZIP, "refused zip entry outside the target folder"},
      {"local header disagrees with the directory", "CDN_URL", good, false, false, true, FAIL_TO_OPEN_ZIP_ITEM,
       "unzOpenCurrentFile ret"},
  };
  const Tree before = merged(merged(kV1, kKept), {{"stray", "x"}});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir work;
    const fs::path zip = work.path() / "package.zip";
    testing_support::writeZip(zip, c.entries);
    if (c.badLocalHeader) patchLocalHeader(zip, "data/late.txt", 14, '\x5a');
    const fs::path reference = work.path() / "reference";
    fs::create_directories(reference);
    if (c.result == SUCCESS) {
      ASSERT_EQ(unzip(zip.native(), reference.native() + "/"), SUCCESS);
    }

    CdnFolder cdn;
    const std::string manifestPath = publishVersions(cdn, app_game, {{"2.0", kV2}});
    ASSERT_FALSE(manifestPath.empty());
    replaceFullPackage(cdn, manifestPath, zip);
    dropIndexes(publishedFile(cdn, manifestPath));
    if (c.badDigest) {
      const fs::path manifest = publishedFile(cdn, manifestPath);
      testing_support::writeBytes(manifest, std::regex_replace(testing_support::readFile(manifest),
                                                               std::regex(R"("checksum": "[0-9a-f]+")"),
                                                               "\"checksum\": \"" + std::string(64, 'e') + "\""));
    }
    TransferSettings settings;
    settings.rangesFrom = 1 << 20;
    settings.helpWindowMilliseconds = 0;
    std::optional<testing_support::ScopedTransferSettings> ranges;
    if (c.inRanges) ranges.emplace(settings);

    Installed installed(app_game, "1.0", before);
    testing_support::Capture capture;
    EXPECT_STREQ(resultCodeName(runUpdate(app_game, {&cdn}, manifestPath, c.root)), resultCodeName(c.result));

    const fs::path staging = stagingFolderOf(installed.folder().native() + "/");
    EXPECT_FALSE(fs::exists(staging)) << staging;
    EXPECT_FALSE(fs::exists(installed.folder().parent_path() / "escaped.txt"));
    const auto lines = capture.logLines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                            [&](const std::string& line) { return line.find(c.logged) != std::string::npos; }))
        << c.logged;
    if (c.result != SUCCESS) {
      EXPECT_EQ(installed.tree(), before);
      EXPECT_EQ(installed.record(), installed.recordBefore());
      continue;
    }
    EXPECT_TRUE(records(installed.record(), "2.0")) << installed.record();
    EXPECT_EQ(differences(installed.tree(), merged(readTree(reference), kKept)), std::vector<std::string>{});
    // Times and modes as unzip sets them, on every entry of the package.
    const auto expected = snapshot(reference);
    auto actual = snapshot(installed.folder());
    for (auto it = actual.begin(); it != actual.end();)
      it = expected.count(it->first) != 0 ? std::next(it) : actual.erase(it);
    EXPECT_EQ(actual, expected);
  }
}

// The player's kept entries are never at risk for an update: when they cannot
// be set aside, the update fails before anything is removed.
TEST_F(PublishUpdate, KeptEntriesThatCannotBeSetAsideStopTheFullUpdate) {
  TestDriver driver;
  CdnFolder cdn;
  const std::string manifestPath = publishVersions(cdn, app_game, {{"1.0", kV1}, {"2.0", kV2}});
  ASSERT_FALSE(manifestPath.empty());
  // The full package's clean-up is what is tried: no index, no update by
  // what changed before it.
  dropIndexes(publishedFile(cdn, manifestPath));
  // The folder path without its final separator.
  const fs::path holding = fs::path(holdingFolderOf(componentDir(app_game))).parent_path();
  const struct {
    const char* what;
    std::function<void()> block;
    Tree holdingAfter;
  } cases[] = {
      {"a file where the holding folder goes", [&] { testing_support::writeBytes(holding, "in the way"); }, {}},
      {"an entry an earlier run could not put back",
       [&] { writeTree(holding, {{"AA.Storage", "<dir>"}, {"AA.Storage/save.dat", "older save"}}); },
       {{"AA.Storage", "<dir>"}, {"AA.Storage/save.dat", "older save"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Installed installed(app_game, "0.9", merged(kV1, kKept));
    c.block();

    EXPECT_STREQ(resultCodeName(runUpdate(app_game, {&cdn}, manifestPath)),
                 resultCodeName(FAIL_TO_KEEP_LAUNCHER_STORAGE));
    EXPECT_EQ(installed.tree(), merged(kV1, kKept));
    EXPECT_EQ(installed.record(), installed.recordBefore());
    if (fs::is_directory(holding)) {
      EXPECT_EQ(readTree(holding), c.holdingAfter);
    }
    fs::remove_all(holding);
  }
}

// What stands in the way on the player's machine costs nothing: found before
// the folder changes, it ends the update with a result of its own naming the
// entry, with no full package after a patch, no second download and the
// version record kept. The next try, with the way clear, is a normal update
// and downloads nothing again. Here the system keeps a folder in use that
// another file system is mounted on (it cannot be removed), and a package
// names a file the system cannot hold.
TEST_F(PublishUpdate, WhatStandsInTheWayCostsNothing) {
  TestDriver driver;
  const Tree v1 = merged(kV1, {{"cache", "<dir>"}, {"cache/c.bin", "cached"}});
  const Tree playerFiles = {{"screenshots", "<dir>"}, {"screenshots/shot1.png", "shot"}, {"mods", "<dir>"},
                            {"mods/my_mod.cfg", "mine"}};
  const std::string longName = "data/" + std::string(300, 'n') + ".bin";
  const struct {
    const char* what;
    const char* installed;
    bool mount;               // a file system on the folder cache/
    bool longEntry;           // the full package also holds `longName`
    RESULT_CODE blocked;
    std::string blockedPath;  // relative to the folder
    std::vector<std::string> firstRequests;
    Tree afterRetry;          // without the record, once the way is clear
  } cases[] = {
      {"a patch that must remove a folder in use", "1.0", true, false, FILE_IN_USE, "cache",
       {"from-1.0.rtp 200"}, merged(merged(kV2, kKept), playerFiles)},
      {"a full update that must empty a folder in use", "0.9", true, false, FILE_IN_USE, "cache",
       {"full.zip 200"}, merged(kV2, kKept)},
      {"a package entry whose name the system cannot hold", "0.9", false, true, PATH_TOO_LONG, longName,
       {"full.zip 200"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CdnFolder cdn;
    const std::string manifestPath = publishVersions(cdn, app_game, {{"1.0", v1}, {"2.0", kV2}});
    ASSERT_FALSE(manifestPath.empty());
    // The patch and the full package are what is tried: no index, no update
    // by what changed before the full package.
    dropIndexes(publishedFile(cdn, manifestPath));
    if (c.longEntry) {
      TempDir work;
      const fs::path zip = work.path() / "package.zip";
      const auto made = testing_support::runProgram(
          {PYTHON3, "-c",
           "import sys, zipfile\n"
           "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
           "    z.writestr('new.txt', 'added in 2.0')\n"
           "    z.writestr(sys.argv[2], 'too long a name')\n",
           zip.string(), longName});
      ASSERT_EQ(made.exitCode, 0) << made.err;
      replaceFullPackage(cdn, manifestPath, zip);
    }
    const Tree before = merged(merged(v1, kKept), playerFiles);
    Installed installed(app_game, c.installed, before);
    std::optional<testing_support::SmallVolume> volume;
    if (c.mount) {
      volume.emplace(installed.folder() / "cache", 1 << 20);
      if (!volume->mounted()) {
        GTEST_LOG_(INFO) << volume->failure() << ": " << c.what << " not tried";
        continue;
      }
      testing_support::writeBytes(installed.folder() / "cache/c.bin", "cached");
    }
    forgetBlockedFile();

    EXPECT_STREQ(resultCodeName(runUpdate(app_game, {&cdn}, manifestPath)), resultCodeName(c.blocked));
    EXPECT_EQ(differences(installed.tree(), before), std::vector<std::string>{});
    EXPECT_EQ(installed.record(), installed.recordBefore());
    EXPECT_FALSE(fs::exists(holdingFolderOf(installed.folder().native())));
    const std::optional<BlockedFile> block = lastBlockedFile();
    ASSERT_TRUE(block.has_value());
    EXPECT_EQ(block->result, c.blocked);
    EXPECT_EQ(block->path, (installed.folder() / c.blockedPath).native());
    EXPECT_EQ(packageRequests(cdn, manifestPath, c.firstRequests.size()), c.firstRequests);
    if (!c.mount) continue;

    volume.reset();
    EXPECT_EQ(runUpdate(app_game, {&cdn}, manifestPath), SUCCESS);
    EXPECT_EQ(differences(installed.tree(), c.afterRetry), std::vector<std::string>{});
    EXPECT_TRUE(records(installed.record(), "2.0")) << installed.record();
    EXPECT_EQ(packageRequests(cdn, manifestPath, c.firstRequests.size()), c.firstRequests);
  }
}

// A partial download is continued only by the download of the same item:
// neither another component's patch of the same name nor the next release's
// package picks it up.
TEST_F(PublishUpdate, PartialDownloadsBelongToTheirItem) {
  const Tree v1 = merged(kV1, {{"packs", "<dir>"}});
  const Tree v2 = merged(kV2, {{"packs", "<dir>"}, {"packs/world.pak", testing_support::randomBytes(8 << 20, 2)}});
  const Tree v3 = merged(v2, {{"packs/extra.pak", "added in 3.0"}});

  {
    SCOPED_TRACE("another component's patch after a cancelled game patch");
    CdnFolder gameCdn;
    CdnFolder componentsCdn;
    const std::string gamePath = publishVersions(gameCdn, app_game, {{"1.0", v1}, {"2.0", v2}});
    const std::string componentsPath = publishVersions(componentsCdn, app_components, {{"1.0", kV1}, {"2.0", kV2}});
    ASSERT_FALSE(gamePath.empty() || componentsPath.empty());
    // Without indexes the patch is not weighed first: the cancel meets its download.
    dropIndexes(publishedFile(gameCdn, gamePath));
    Installed game(app_game, "1.0", v1);
    Installed components(app_components, "1.0", kV1);
    {
      CancellingDriver driver(0.3f);
      EXPECT_EQ(runUpdate(app_game, {&gameCdn}, gamePath), USERCANCELED);
    }
    const fs::path gamePart = partOf(downloaded(gameCdn, gamePath, app_game, "1.0"));
    ASSERT_TRUE(fs::exists(gamePart));
    const uintmax_t kept = fs::file_size(gamePart);

    TestDriver driver;
    EXPECT_EQ(runUpdate(app_components, {&componentsCdn}, componentsPath), SUCCESS);
    EXPECT_EQ(components.tree(), kV2);
    EXPECT_EQ(packageRequests(componentsCdn, componentsPath, 1), std::vector<std::string>{"from-1.0.rtp 200"});
    EXPECT_EQ(fs::file_size(gamePart), kept);

    EXPECT_EQ(runUpdate(app_game, {&gameCdn}, gamePath), SUCCESS);
    EXPECT_EQ(differences(game.tree(), v2), std::vector<std::string>{});
    EXPECT_EQ(packageRequests(gameCdn, gamePath, 2),
              (std::vector<std::string>{"from-1.0.rtp 200", "from-1.0.rtp 206 bytes=" + std::to_string(kept) + "-"}));
  }
  {
    SCOPED_TRACE("a new release between a cancel and the next run");
    CdnFolder cdn;
    const std::string manifestPath = publishVersions(cdn, app_game, {{"1.0", v1}, {"2.0", v2}});
    ASSERT_FALSE(manifestPath.empty());
    // Full packages, not an update by what changed, are what is tried.
    dropIndexes(publishedFile(cdn, manifestPath));
    Installed game(app_game, "0.9", v1);
    {
      CancellingDriver driver(0.3f);
      EXPECT_EQ(runUpdate(app_game, {&cdn}, manifestPath), USERCANCELED);
    }
    const fs::path earlierPart = partOf(downloaded(cdn, manifestPath));
    ASSERT_TRUE(fs::exists(earlierPart));
    ASSERT_EQ(publishVersions(cdn, app_game, {{"3.0", v3}}), manifestPath);
    dropIndexes(publishedFile(cdn, manifestPath));

    TestDriver driver;
    EXPECT_EQ(runUpdate(app_game, {&cdn}, manifestPath), SUCCESS);
    EXPECT_EQ(differences(game.tree(), v3), std::vector<std::string>{});
    EXPECT_TRUE(records(game.record(), "3.0")) << game.record();
    EXPECT_EQ(packageRequests(cdn, manifestPath, 1, "3.0"), std::vector<std::string>{"full.zip 200"});
    EXPECT_FALSE(fs::exists(earlierPart));
  }
}

// Versions become folder names and URL path elements: only those players
// can fetch are published.
TEST(Publisher, RefusesVersionsPlayersCannotFetch) {
  TempDir source;
  writeTree(source.path(), kV1);
  const std::vector<std::string> unfetchable{"1.1 beta", "1.1#2", "1.1%", "1.1?x", "",     ".1",
                                             "-1",       "1/2",   "1\\2", "1.1+x", std::string(65, '1')};
  for (const std::string& version : unfetchable) {
    SCOPED_TRACE(version);
    CdnFolder cdn;
    const auto result = publish({"component", "app_game", version, source.str(), cdn.path().string()});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.err.find("not publishable"), std::string::npos) << result.err;
    EXPECT_TRUE(fs::is_empty(cdn.path()));
  }
  for (const std::string& version :
       std::vector<std::string>{"1.1", "2.0-rc1", "0.1.311.0", "v1_2", std::string(64, '1')}) {
    SCOPED_TRACE(version);
    CdnFolder cdn;
    EXPECT_EQ(publish({"component", "app_game", version, source.str(), cdn.path().string()}).exitCode, 0);
  }
}

// Publishing a version again warns that players who have it keep theirs.
TEST(Publisher, ReplacingAPublishedVersionWarns) {
  TempDir source;
  writeTree(source.path(), kV1);
  CdnFolder cdn;
  const std::vector<std::string> args{"component", "app_game", "1.0", source.str(), cdn.path().string()};
  const auto first = publish(args);
  EXPECT_EQ(first.exitCode, 0);
  EXPECT_EQ(first.err.find("warning"), std::string::npos) << first.err;
  const auto again = publish(args);
  EXPECT_EQ(again.exitCode, 1);
  EXPECT_NE(again.err.find("publish the change as a new version"), std::string::npos) << again.err;
  std::vector<std::string> replace = args;
  replace.push_back("--replace");
  const auto replaced = publish(replace);
  EXPECT_EQ(replaced.exitCode, 0) << replaced.err;
  EXPECT_NE(replaced.err.find("warning: players who already have app_game 1.0 keep what they have"),
            std::string::npos)
      << replaced.err;
}

// A launcher package must carry the version it is published as, read from
// its launcher.exe; the override publishes it anyway.
TEST(Publisher, LauncherPackageMustCarryItsVersion) {
  TempDir source;
  fs::copy_file(LAUNCHER_EXE, source.path() / "launcher.exe");
  TempDir empty;
  const std::string built = versionRecord(launcher)->version;
  ASSERT_FALSE(built.empty());
  const struct {
    const char* what;
    const TempDir& folder;
    std::string version;
    bool override;
    int exitCode;
    const char* message;
  } cases[] = {
      {"the version it carries", source, built, false, 0, nullptr},
      {"another version", source, "9.9", false, 1, "carries version "},
      {"no launcher.exe", empty, built, false, 1, "carries no launcher version"},
      {"another version, overridden", source, "9.9", true, 0, nullptr},
      {"no launcher.exe, overridden", empty, built, true, 0, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CdnFolder cdn;
    std::vector<std::string> args{"component", "launcher", c.version, c.folder.str(), cdn.path().string()};
    if (c.override) args.push_back("--any-launcher-version");
    const auto result = publish(args);
    EXPECT_EQ(result.exitCode, c.exitCode) << result.err;
    if (c.message != nullptr) {
      EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
      EXPECT_TRUE(fs::is_empty(cdn.path()));
    }
  }
}

// A package that holds one file under two names is refused before anything
// is published: extracted, it keeps one of them, and every repair would put
// the other back. Names are one file when they differ only in separators,
// dot segments or letter case, as on the player's Windows file system.
TEST(Publisher, RefusesAPackageThatNamesOneFileTwice) {
  const struct {
    const char* first;
    const char* second;
    bool fromFolder;  // the names are files of SOURCE_DIR, not of a --package zip
  } cases[] = {
      {"data/pack.bin", "data//pack.bin", false},     {"data/pack.bin", "data\\pack.bin", false},
      {"data/pack.bin", "./data/pack.bin", false},    {"data/pack.bin", "data/x/../pack.bin", false},
      {"data/pack.bin", "Data/PACK.bin", false},      {"data/pack.bin", "data/pack.bin", false},
      {"data/pack.bin", "Data/pack.bin", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.first) + " and " + c.second);
    TempDir work;
    const fs::path source = work.path() / "source";
    std::vector<std::string> args;
    if (c.fromFolder) {
      writeTree(source, {{"data", "<dir>"}, {"Data", "<dir>"}, {c.first, "one"}, {c.second, "two"}});
    } else {
      writeTree(source, {{"data", "<dir>"}, {c.first, "one"}});
      const fs::path zip = work.path() / "package.zip";
      testing_support::writeZip(zip, {testing_support::unixFile(c.first, "one"),
                                      testing_support::unixFile(c.second, "two")});
      args = {"--package", zip.string()};
    }
    CdnFolder cdn;
    args.insert(args.begin(), {"component", "app_game", "1.0", source.string(), cdn.path().string()});
    const auto result = publish(args);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.err.find("name one file"), std::string::npos) << result.err;
    for (const auto& left : fs::recursive_directory_iterator(cdn.path()))
      EXPECT_TRUE(left.is_directory()) << left.path();
  }
}

// A signature names the client and environment whose launchers take it:
// those of the brand this tool is built for, of a brand folder read as the
// launcher reads its own, or of the options. A brand the launcher would
// refuse, or one without a client id, is not signed for.
TEST(Publisher, SignsForTheBrandItIsTold) {
  const std::string key = std::string(TEST_KEYS_DIR) + "/old/release.pem";
  const fs::path brands = TEST_BRANDS_DIR;
  // The shipped demo brand, beside the test brands' folder.
  const std::string demo = (fs::path(LAUNCHER_SOURCE_DIR) / "resources" / "brands" / "demo").string();
  TempDir source;
  writeTree(source.path(), kV1);
  const struct {
    const char* what;
    std::vector<std::string> options;
    const char* binding;  // the signature's lines; null: refused
    const char* error;
  } cases[] = {
      {"the built-in brand", {}, "client VANTORI\nenvironment live\n", nullptr},
      {"a brand folder", {"--brand", demo}, "client HALVEXDEMO\nenvironment live\n", nullptr},
      {"a brand folder, another environment", {"--brand", demo, "--environment", "UAT"},
       "client HALVEXDEMO\nenvironment uat\n", nullptr},
      {"another client id", {"--client-id", "VANTORI_QA"}, "client VANTORI_QA\nenvironment live\n", nullptr},
      {"an unknown environment", {"--environment", "staging"}, nullptr, "unknown environment \"staging\""},
      {"a brand without client id", {"--brand", (brands / "no_client_id").string()}, nullptr, "no client id"},
      {"a brand the launcher refuses", {"--brand", (brands / "bad_environment").string()}, nullptr,
       "INVALID_ENVIRONMENT"},
      {"a folder that is no brand", {"--brand", source.str()}, nullptr, "cannot take the client id"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CdnFolder cdn;
    std::vector<std::string> args{"component", "app_game", "1.0", source.str(), cdn.path().string(), "--sign", key};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const auto result = publish(args);
    if (c.binding == nullptr) {
      EXPECT_EQ(result.exitCode, 1);
      EXPECT_NE(result.err.find(c.error), std::string::npos) << result.err;
      EXPECT_TRUE(fs::is_empty(cdn.path()));
      continue;
    }
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const std::string manifest = result.out.substr(10, result.out.find('\n') - 10);
    const std::string signature = testing_support::readFile(cdn.path().string() + manifest + ".sig");
    EXPECT_NE(signature.find(std::string("launcher-release-signature 2\n") + c.binding + "path " + manifest + "\n"),
              std::string::npos)
        << signature;
  }
  CdnFolder cdn;
  EXPECT_EQ(publish({"component", "app_game", "1.0", source.str(), cdn.path().string(), "--environment", "uat"})
                .exitCode,
            2);
}

}  // namespace
