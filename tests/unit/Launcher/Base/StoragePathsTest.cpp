#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "Launcher/Base/Config.h"
#include "Launcher/Base/StoragePaths.h"
#include "Launcher/Brand/Resources.h"
#include "Util/Text.h"
#include "tests/support/TestSupport.h"

using namespace Launcher;

namespace {

// Folders end with the platform's separator; both separators split a path.
const std::string kSep = _Util::toUtf8(NativeString(1, kPathSeparator));

TEST(Paths, JoinFolderAndParent) {
  using testing_support::native;
  const struct {
    const char* folder;
    const char* name;
    std::string joined;
  } joins[] = {{"/a/", "b.dll", "/a" + kSep + "b.dll"},
               {"/a//", "b.dll", "/a" + kSep + "b.dll"},
               {"/a", "", "/a"},
               {"", "b.dll", ""},
               {"/a", "sub/c", "/a" + kSep + "sub/c"},
               {"C:\\A\\\\", "b.dll", "C:\\A" + kSep + "b.dll"}};
  for (const auto& c : joins)
    EXPECT_EQ(joinPath(native(c.folder), native(c.name)), native(c.joined)) << c.folder << " + " << c.name;

  const struct {
    const char* path;
    const char* parent;
  } parents[] = {{"/g/x/launcher.exe", "/g/x/"}, {"/g/x/", "/g/"},
                 {"C:\\Games\\X\\launcher.exe", "C:\\Games\\X\\"}, {"C:\\Games\\X\\", "C:\\Games\\"},
                 {"launcher.exe", ""}, {"/", ""}, {"", ""}};
  for (const auto& c : parents) EXPECT_EQ(parentFolder(native(c.path)), native(c.parent)) << c.path;

  EXPECT_EQ(asFolder(native("/data")), native("/data" + kSep));
  EXPECT_EQ(asFolder(native("/data///")), native("/data" + kSep));
  EXPECT_EQ(asFolder(native("C:\\data\\/")), native("C:\\data" + kSep));
  EXPECT_EQ(asFolder(NativeString()), NativeString());
}

TEST(Paths, ComponentFoldersHangUnderTheExecutable) {
  using testing_support::native;
  const NativeString base = launcherDir();
  ASSERT_FALSE(base.empty());
  EXPECT_EQ(base.back(), kPathSeparator);
  EXPECT_EQ(componentDir(launcher), base);
  EXPECT_EQ(componentDir(app_loader), base + native("Loader" + kSep));
  EXPECT_EQ(componentDir(app_components), base + native("Components" + kSep));
  EXPECT_EQ(componentDir(app_modules), base + native("Modules" + kSep));
  EXPECT_EQ(componentDir(app_game), base + native("Game" + kSep));
  EXPECT_EQ(configDir(), base + native("storage" + kSep + ".config" + kSep));
  EXPECT_EQ(componentDir(static_cast<UPDATE>(0)), NativeString());
  EXPECT_EQ(componentDir(static_cast<UPDATE>(6)), NativeString());
  // Cached: the same text every time.
  EXPECT_EQ(&launcherDir(), &launcherDir());
}

TEST(Paths, PerUserTreeFollowsTheBrand) {
  using testing_support::native;
#ifndef _WIN32
  // The XDG data folder, here a fresh one; Windows answers with the roaming
  // folder of the user's profile.
  testing_support::TempDir tmp;
  testing_support::ScopedEnv dataHome("XDG_DATA_HOME", tmp.str() + "//");
  EXPECT_EQ(appDataDir(), native(tmp.str() + "/"));
#endif
  const NativeString appData = appDataDir();
  ASSERT_TRUE(std::filesystem::path(appData).is_absolute());
  EXPECT_EQ(appData.back(), kPathSeparator);
  Config& config = Config::instance();
  ASSERT_EQ(config.loadText(readResourceText(RESOURCE_LAUNCHER_CONFIG).c_str()), SUCCESS);
  EXPECT_EQ(userDir(), appData + native("VANTORI" + kSep));
  EXPECT_EQ(resourceDir(), appData + native("VANTORI" + kSep + "windows" + kSep));
  EXPECT_EQ(appStorageDir(), appData + native("VANTORI" + kSep + "AA.Storage" + kSep));
  EXPECT_EQ(tempDir(), appData + native(".qztmp" + kSep + "VANTORI" + kSep));
  EXPECT_TRUE(std::filesystem::is_directory(tempDir()));

  // findFile prefers the per-user copy, then the one beside the executable.
  const NativeString name = native("probe.bin");
  EXPECT_EQ(findFile(name), NativeString());
  std::filesystem::create_directories(resourceDir());
  std::ofstream(std::filesystem::path(resourceDir() + name)) << "x";
  EXPECT_EQ(findFile(name), resourceDir() + name);
  EXPECT_EQ(findFile(name, [](const NativeString& path) { return path.rfind(launcherDir(), 0) == 0; }),
            launcherDir() + name);
  std::filesystem::remove(resourceDir() + name);
}

}  // namespace
