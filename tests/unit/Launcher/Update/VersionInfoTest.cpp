#include <gtest/gtest.h>

#include "Launcher/Base/StoragePaths.h"
#include "Launcher/Update/VersionInfo.h"
#include "tests/support/TestSupport.h"

using namespace Launcher;
using testing_support::native;
using testing_support::readFile;
using testing_support::TempDir;

namespace {

TEST(VersionRecord, LauncherRecordIsTheBuiltInOne) {
  CVersionInfo* record = versionRecord(launcher);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->name, "launcher");
  EXPECT_EQ(record->version, "0.1.310.160");
  EXPECT_TRUE(record->filePath.empty());
  EXPECT_EQ(versionRecord(launcher), record);
}

TEST(VersionRecord, MissingFileGivesEmptyVersionAndDefaultName) {
  CVersionInfo* record = versionRecord(app_modules);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->name, "app_modules");
  EXPECT_EQ(record->version, "");
  EXPECT_EQ(record->filePath, dataDir() + native("app_modules_version.json"));
  EXPECT_EQ(versionRecord(static_cast<UPDATE>(6)), nullptr);
}

TEST(VersionRecord, FilesPerComponent) {
  EXPECT_EQ(versionFilePath(launcher), NativeString());
  EXPECT_EQ(versionFilePath(app_loader), dataDir() + native("app_loader_version.json"));
  EXPECT_EQ(versionFilePath(app_components), dataDir() + native("app_components_version.json"));
  EXPECT_EQ(versionFilePath(app_modules), dataDir() + native("app_modules_version.json"));
  EXPECT_EQ(versionFilePath(app_game), gameDir() + native("app_game_version.json"));
  EXPECT_EQ(versionFilePath(static_cast<UPDATE>(0)), NativeString());
}

TEST(VersionRecord, InstallWritesVersionAndFolderName) {
  TempDir tmp;
  const NativeString file = (tmp.path() / "app_loader_version.json").native();
  const std::string old = R"({"update":{"name":"app_loader","version":"1.0","arch":"x64"}})";
  ASSERT_TRUE(CJsonMapper::writeFile(old.data(), old.size(), file));
  CVersionInfo installed(static_cast<UPDATE>(0));
  ASSERT_EQ(installed.loadFile(&file), SUCCESS);
  CVersionInfo manifest(static_cast<UPDATE>(0));
  ASSERT_EQ(manifest.loadText(R"({"update":{"name":"app_loader","version":"2.0","arch":"x86"}})"), SUCCESS);

  installed.adoptManifest(manifest, native("/games/x/Loader//"));
  ASSERT_EQ(installed.save(installed.filePath), SUCCESS);
  EXPECT_EQ(readFile(file),
            "{\n"
            "    \"update\": {\n"
            "        \"name\": \"app_loader\",\n"
            "        \"version\": \"2.0\",\n"
            "        \"path\": \"Loader\",\n"
            "        \"arch\": \"x64\"\n"
            "    }\n"
            "}");
}

TEST(VersionRecord, AdoptManifestFolderNames) {
  const struct {
    const char* folder;
    const char* path;
  } cases[] = {{"/a/Game/", "Game"}, {"/a/Game", "Game"}, {"C:\\X\\Loader\\\\", "Loader"},
               {"Modules", "Modules"}, {"", ""}, {"/", ""}};
  for (const auto& c : cases) {
    CVersionInfo record(static_cast<UPDATE>(0));
    record.path = "old";
    record.version = "1";
    record.adoptManifest(record, native(c.folder));
    EXPECT_EQ(record.path, c.path) << c.folder;
    EXPECT_EQ(record.version, "1");
  }
}

}  // namespace
