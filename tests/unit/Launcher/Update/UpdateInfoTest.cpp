#include <gtest/gtest.h>

#include "Launcher/Base/Config.h"
#include "Launcher/Brand/Resources.h"
#include "Launcher/Update/ManifestLoader.h"
#include "Launcher/Update/UpdateInfo.h"

using namespace Launcher;

namespace {

TEST(UpdateInfo, PackageBaseAndItems) {
  ASSERT_EQ(Config::instance().loadText(readResourceText(RESOURCE_LAUNCHER_CONFIG).c_str()), SUCCESS);
  const struct {
    const char* path;
    const char* fullUrl;
  } bases[] = {
      {"{{currentPath}}/{{version}}/", "/prod/game/1.2.0/full.zip"},
      {"{{currentPath}}/{{version}}///", "/prod/game/1.2.0/full.zip"},
      {"", "full.zip"},
      {"/{{clientId}}/{{version}}", "/VANTORI/1.2.0/full.zip"},
  };
  for (const auto& base : bases) {
    CUpdateINFO info;
    info.currentPath = "/prod/game";
    const std::string text = std::string(R"({"update":{"name":"app_game","version":"1.2.0","path":")") + base.path +
                             R"(","full":{"file":"full.zip","size":12,"checksum":"ab"}}})";
    ASSERT_EQ(info.loadText(text.c_str()), SUCCESS) << text;
    EXPECT_EQ(info.full.url, base.fullUrl) << base.path;
    EXPECT_EQ(info.full.size, 12u);
    EXPECT_EQ(info.full.checksum, "ab");
    EXPECT_EQ(info.full.type, 1);
  }
}

TEST(UpdateInfo, ItemFieldsAndPatches) {
  CUpdateINFO info;
  ASSERT_EQ(info.loadText(R"({"type":"RTP","update":{"version":"3","from":{
      "1":{"file":"a.rtp","size":4294967296,"type":"RTP"},
      "2":{"file":"b.rtp","size":12.5,"type":"tar"},
      "2b":{"file":7,"size":-1},
      "x":"not an item",
      "big":{"file":"c","size":4294967297}}}})"),
            SUCCESS);
  EXPECT_EQ(info.updateKind, 0);
  ASSERT_EQ(info.patches.size(), 4u);
  EXPECT_EQ(info.patches["1"].url, "a.rtp");
  EXPECT_EQ(info.patches["1"].size, uint64_t{1} << 32);
  EXPECT_EQ(info.patches["1"].type, 0);
  EXPECT_EQ(info.patches["2"].size, 0u);
  EXPECT_EQ(info.patches["2"].type, 1);
  EXPECT_EQ(info.patches["2b"].url, "");
  EXPECT_EQ(info.patches["2b"].size, 0u);
  EXPECT_EQ(info.patches["big"].size, (uint64_t{1} << 32) + 1);
  EXPECT_EQ(info.patches.count("x"), 0u);
  EXPECT_EQ(info.full.url, "");
}

TEST(UpdateInfo, InvalidDocuments) {
  for (const char* text : {R"([])", R"({"update":"x"})", R"({"other":{}})", R"({"update":[1]})"}) {
    CUpdateINFO info;
    EXPECT_EQ(info.loadText(text), INVALID_FORMAT) << text;
  }
  CUpdateINFO info;
  EXPECT_EQ(info.loadText("<html>"), FAIL_TO_PARSE_JSON);
}

TEST(UpdateInfo, ItemTypeAndManifestFolder) {
  EXPECT_EQ(parseItemType("rtp"), 0);
  EXPECT_EQ(parseItemType("Rtp"), 0);
  EXPECT_EQ(parseItemType("zip"), 1);
  EXPECT_EQ(parseItemType(""), 1);
  EXPECT_EQ(parseItemType(nullptr), 1);
  const std::pair<const char*, const char*> folders[] = {
      {"/prod/app/game/app_game.json?_=1", "/prod/app/game"},
      {"/prod/app/game//app_game.json", "/prod/app/game"},
      {"/prod/app/game/", "/prod/app"},
      {"app_game.json", ""},
      {"/a.json", ""},
      {"", ""},
  };
  for (const auto& [path, folder] : folders) EXPECT_EQ(manifestFolder(path), folder) << path;
}

TEST(ManifestLoader, NeverStartedAndRegistry) {
  _UpdateLoader::Async* loader = manifestLoader(app_modules);
  ASSERT_NE(loader, nullptr);
  EXPECT_EQ(loader->wait(), NOT_COMPLETE);
  EXPECT_EQ(manifestLoader(app_modules), loader);
  EXPECT_EQ(manifestLoader(static_cast<UPDATE>(0)), nullptr);
  EXPECT_EQ(manifestLoader(static_cast<UPDATE>(6)), nullptr);
  clearManifestLoaders();
}

}  // namespace
