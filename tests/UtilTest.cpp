/*
 * Tests the helpers the launcher rests on: one shared instance per key, owning handles, path
 * building, text conversion, whole-file writes and long Windows paths. Most cases are tables of
 * input and expected output, checked row by row with the row's text in the failure message. The
 * path tests write expected values as narrow text and convert them with native(), so one table
 * serves both platforms. The per-user folder test depends on order: the environment is set first,
 * then the configuration is loaded, then the folders are asked for.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <thread>
#include <vector>

#include "Launcher/Base/Config.h"
#include "Launcher/Base/StoragePaths.h"
#include "Launcher/Brand/Resources.h"
#include "TestSupport.h"
#include "Util/File.h"
#include "Util/KeyInstance.h"
#include "Util/LongPath.h"
#include "Util/SmartPtr.h"
#include "Util/Text.h"

using namespace Launcher;

namespace {

struct Keyed {
  explicit Keyed(int key) : key(key) {}
  int key;
};

TEST(KeyInstance, OneInstancePerKeyAcrossThreads) {
  using Table = _Util::TKeyInstance<int, Keyed, 6>;
  std::vector<std::thread> threads;
  // Sized up front so that each thread writes its own slot and needs no lock; the slots are read
  // after the joins.
  std::vector<Keyed*> seen(8);
  for (int t = 0; t < 8; ++t) threads.emplace_back([&, t] { seen[t] = Table::instance(3); });
  for (auto& thread : threads) thread.join();
  for (Keyed* p : seen) EXPECT_EQ(p, seen[0]);
  EXPECT_EQ(seen[0]->key, 3);
  EXPECT_NE(Table::instance(2), Table::instance(3));
  // With a table size of 6, key 6 is the first one past the end; it gives null, as a negative key
  // does.
  EXPECT_EQ(Table::instance(6), nullptr);
  EXPECT_EQ(Table::instance(-1), nullptr);
}

int g_closed = 0;
struct CountClose {
  void operator()(int) const { ++g_closed; }
};

TEST(SmartPtr, ReleasesExactlyOnce) {
  // The counter is shared by the whole test, so the expected values below add up from scope to
  // scope.
  g_closed = 0;
  {
    // The second argument, -1, marks an empty handle. Moving leaves the source empty, so it closes
    // nothing. reset(8) closes 7 and makes the count 1; the end of the scope closes 8 and makes it
    // 2.
    _Util::_TSmartPtrEX<int, CountClose> handle(7, -1);
    EXPECT_TRUE(handle.valid());
    _Util::_TSmartPtrEX<int, CountClose> moved(std::move(handle));
    EXPECT_FALSE(handle.valid());
    moved.reset(8);
    EXPECT_EQ(g_closed, 1);
  }
  EXPECT_EQ(g_closed, 2);
  {
    _Util::_TSmartPtrEX<int, CountClose> released(9, -1);
    // release() hands the value back and gives up ownership, so the count stays at 2 after the
    // scope.
    EXPECT_EQ(released.release(), 9);
  }
  EXPECT_EQ(g_closed, 2);
  {
    // Zero counts as a real value for this type, so it is closed like any other and the count
    // reaches 3.
    _Util::_TSmartVar<int, CountClose> zero(0);
    EXPECT_TRUE(zero.valid());
  }
  EXPECT_EQ(g_closed, 3);
}

// Folders end with the platform's separator; both separators split a path.
const std::string kSep = _Util::toUtf8(NativeString(1, kPathSeparator));

TEST(Paths, JoinFolderAndParent) {
  using testing_support::native;
  // Trailing separators on the folder become one platform separator. An empty name returns the
  // folder without a separator, and an empty folder returns an empty path rather than the bare
  // name. Separators inside the name stay as they are.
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

  // The result keeps its trailing separator, so it can be passed in again to climb further:
  // "/g/x/launcher.exe" gives "/g/x/", which gives "/g/". A bare file name and the root both end
  // the climb with an empty path.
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
  // An empty path stays empty; adding a separator to it would turn it into the root folder.
  EXPECT_EQ(asFolder(NativeString()), NativeString());
}

TEST(Paths, ComponentFoldersHangUnderTheExecutable) {
  using testing_support::native;
  const NativeString base = launcherDir();
  // Has to stop the test on failure, since back() on an empty string is undefined.
  ASSERT_FALSE(base.empty());
  EXPECT_EQ(base.back(), kPathSeparator);
  EXPECT_EQ(componentDir(launcher), base);
  EXPECT_EQ(componentDir(app_loader), base + native("Loader" + kSep));
  EXPECT_EQ(componentDir(app_components), base + native("Components" + kSep));
  EXPECT_EQ(componentDir(app_modules), base + native("Modules" + kSep));
  EXPECT_EQ(componentDir(app_game), base + native("Game" + kSep));
  EXPECT_EQ(configDir(), base + native("storage" + kSep + ".config" + kSep));
  // The values 0 and 6 belong to no component and give an empty path, not the launcher's own
  // folder.
  EXPECT_EQ(componentDir(static_cast<UPDATE>(0)), NativeString());
  EXPECT_EQ(componentDir(static_cast<UPDATE>(6)), NativeString());
  // Cached: the same text every time.
  EXPECT_EQ(&launcherDir(), &launcherDir());
}

TEST(Text, AsciiCaseHelpers) {
  EXPECT_TRUE(_Util::equalsIgnoreCase("CheckUpdateAppGame", "checkupdateappgame"));
  EXPECT_FALSE(_Util::equalsIgnoreCase("abc", "abcd"));
  // The two bytes after "RerUN" are one non-ASCII letter in UTF-8. They must pass through
  // untouched, since changing single bytes of a sequence would break it.
  EXPECT_EQ(_Util::toLowerAscii("RerUN\xC3\x84"), "rerun\xC3\x84");
  EXPECT_EQ(_Util::toUpperAscii("vantori"), "VANTORI");
  EXPECT_EQ(_Util::toUtf8(_Util::fromUtf8("caf\xC3\xA9")), "caf\xC3\xA9");
}

}  // namespace

namespace {

TEST(Text, InvalidUtf8BecomesReplacementCharacters) {
  const std::string fffd = "\xEF\xBF\xBD";
  // Each rejected byte gives its own U+FFFD, so the four bytes beyond U+10FFFF become four
  // replacements, or twelve bytes of output. A valid byte after a bad lead byte is kept. The
  // literal "a\x80" "b" is split because the hex escape would otherwise take in the b, and the
  // zero-byte row needs an explicit length to get past the zero.
  const struct {
    const char* what;
    std::string in, out;
  } cases[] = {
      {"ASCII and valid multi-byte text", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"a Latin-1 byte", "\xE9t\xE9", fffd + "t" + fffd},
      {"a stray continuation byte", "a\x80" "b", "a" + fffd + "b"},
      {"an overlong slash", "\xC0\xAF", fffd + fffd},
      {"an overlong three-byte form", "\xE0\x80\xAF", fffd + fffd + fffd},
      {"a surrogate", "\xED\xA0\x80", fffd + fffd + fffd},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},
      {"cut short at the end", "ok\xE2\x82", "ok" + fffd + fffd},
      {"a lead byte before ASCII", "\xC3(", fffd + "("},
      {"a zero byte stays", std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const auto& c : cases) EXPECT_EQ(_Util::replaceInvalidUtf8(c.in), c.out) << c.what;
}

TEST(Paths, PerUserTreeFollowsTheBrand) {
  using testing_support::native;
#ifndef _WIN32
  // The XDG data folder, here a fresh one; Windows answers with the roaming
  // folder of the user's profile.
  testing_support::TempDir tmp;
  // The doubled slash checks that the answer ends in exactly one separator. Declared after tmp,
  // the variable's guard is destroyed before the folder is.
  testing_support::ScopedEnv dataHome("XDG_DATA_HOME", tmp.str() + "//");
  EXPECT_EQ(appDataDir(), native(tmp.str() + "/"));
#endif
  const NativeString appData = appDataDir();
  ASSERT_TRUE(std::filesystem::path(appData).is_absolute());
  EXPECT_EQ(appData.back(), kPathSeparator);
  Config& config = Config::instance();
  // The paths below contain the brand name VANTORI, so the configuration must be loaded before
  // they are requested.
  ASSERT_EQ(config.loadText(readResourceText(RESOURCE_LAUNCHER_CONFIG).c_str()), SUCCESS);
  EXPECT_EQ(userDir(), appData + native("VANTORI" + kSep));
  EXPECT_EQ(resourceDir(), appData + native("VANTORI" + kSep + "windows" + kSep));
  EXPECT_EQ(appStorageDir(), appData + native("VANTORI" + kSep + "AA.Storage" + kSep));
  EXPECT_EQ(tempDir(), appData + native(".qztmp" + kSep + "VANTORI" + kSep));
  // Nothing in the test creates this folder; asking for tempDir() does so itself.
  EXPECT_TRUE(std::filesystem::is_directory(tempDir()));

  // findFile prefers the per-user copy, then the one beside the executable.
  const NativeString name = native("probe.bin");
  EXPECT_EQ(findFile(name), NativeString());
  // The stream below cannot create missing folders, so the resource folder has to exist first.
  std::filesystem::create_directories(resourceDir());
  std::ofstream(std::filesystem::path(resourceDir() + name)) << "x";
  EXPECT_EQ(findFile(name), resourceDir() + name);
  // The predicate replaces the check for an existing file: it accepts paths that begin with
  // launcherDir(), so the per-user copy is passed over and the second candidate is returned
  // although no file was written there.
  EXPECT_EQ(findFile(name, [](const NativeString& path) { return path.rfind(launcherDir(), 0) == 0; }),
            launcherDir() + name);
  // On Windows this folder lies in the user's real profile, so the probe must not stay behind.
  std::filesystem::remove(resourceDir() + name);
}

// The replacement is whole or absent: the old content survives every
// failure, and no temporary file is left behind either way.
TEST(WriteFileAtomically, ReplacesWholeOrLeavesTheOldFile) {
  testing_support::TempDir dir;
  const std::filesystem::path file = dir.path() / "record.json";
  std::ofstream(file) << "old";

  ASSERT_TRUE(_Util::writeFileAtomically(file.native(), "new content"));
  EXPECT_EQ(testing_support::readFile(file), "new content");
  // Empty content is a valid write that leaves an empty file, not a failure.
  ASSERT_TRUE(_Util::writeFileAtomically(file.native(), ""));
  EXPECT_EQ(testing_support::readFile(file), "");

  // Puts known content back, so the check after the two failing writes can show that the file was
  // not touched.
  std::ofstream(file) << "old";
  std::filesystem::create_directory(dir.path() / "folder");
  std::string error;
  // A folder in the way cannot be replaced by a file.
  EXPECT_FALSE(_Util::writeFileAtomically((dir.path() / "folder").native(), "x", &error));
  // The message names the step that failed. Here the temporary file was already written and the
  // rename failed, so this case also exercises its removal.
  EXPECT_NE(error.find("rename"), std::string::npos) << error;
  // A missing folder gives no temporary file to write.
  EXPECT_FALSE(_Util::writeFileAtomically((dir.path() / "missing" / "f").native(), "x", &error));
  EXPECT_NE(error.find("temporary"), std::string::npos) << error;

  EXPECT_EQ(testing_support::readFile(file), "old");
  size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path())) ++entries;
  // The two entries are record.json and the folder; a leftover temporary file would make three.
  EXPECT_EQ(entries, 2u);
}

// Windows takes a path of 248 characters or more (CreateDirectoryW's limit)
// only in its "\\?\" form, which the system does not clean up: the helper
// does, and leaves alone what cannot take the prefix.
TEST(LongPath, PrefixedFormPastTheLimit) {
  const std::wstring deep = L"C:\\Games\\Vantori\\Game" + std::wstring(240, L'x');
  const std::wstring unc = L"\\\\nas\\share\\Game\\" + std::wstring(240, L'y');
  // The limit is exact: "C:\" plus 244 letters is 247 characters and stays as it is, while 245
  // letters make 248 and get the prefix. For a network path, "\\?\UNC\" takes the place of the two
  // leading backslashes, and ".." cannot climb above the drive root or the share. Relative,
  // drive-relative and rooted paths depend on the current folder or drive, which the prefixed form
  // does not consult, so they come back unchanged at any length.
  const struct {
    const char* what;
    std::wstring path;
    std::wstring expected;
  } cases[] = {
      {"short drive path", L"C:\\Games\\Vantori\\Game\\data\\pack.bin", L"C:\\Games\\Vantori\\Game\\data\\pack.bin"},
      {"just below the limit", std::wstring(L"C:\\") + std::wstring(244, L'a'),
       std::wstring(L"C:\\") + std::wstring(244, L'a')},
      {"at the limit", std::wstring(L"C:\\") + std::wstring(245, L'a'),
       std::wstring(L"\\\\?\\C:\\") + std::wstring(245, L'a')},
      {"long drive path", deep + L"\\data\\pack.bin", L"\\\\?\\" + deep + L"\\data\\pack.bin"},
      {"forward slashes and doubled separators", L"C:/Games//Vantori/Game" + std::wstring(240, L'x') + L"/data/",
       L"\\\\?\\" + deep + L"\\data\\"},
      {"dot components folded", deep + L"\\.\\data\\old\\..\\pack.bin", L"\\\\?\\" + deep + L"\\data\\pack.bin"},
      {"dot-dot stops at the root", L"C:\\..\\..\\" + std::wstring(250, L'r'),
       L"\\\\?\\C:\\" + std::wstring(250, L'r')},
      {"network path", unc + L"\\pack.bin",
       L"\\\\?\\UNC\\nas\\share\\Game\\" + std::wstring(240, L'y') + L"\\pack.bin"},
      {"network path keeps its share", L"\\\\nas\\share\\..\\..\\" + std::wstring(250, L's'),
       L"\\\\?\\UNC\\nas\\share\\" + std::wstring(250, L's')},
      {"already prefixed", L"\\\\?\\" + deep, L"\\\\?\\" + deep},
      {"device path", L"\\\\.\\" + deep, L"\\\\.\\" + deep},
      {"relative", std::wstring(300, L'r'), std::wstring(300, L'r')},
      {"drive-relative", L"C:" + std::wstring(300, L'r'), L"C:" + std::wstring(300, L'r')},
      {"rooted without a drive", L"\\" + std::wstring(300, L'r'), L"\\" + std::wstring(300, L'r')},
  };
  for (const auto& c : cases) EXPECT_EQ(_Util::withLongPathPrefix(c.path), c.expected) << c.what;
}

// What the launcher hands the system: the prefixed form on Windows, the
// path itself on POSIX, whose calls take any path up to PATH_MAX.
TEST(LongPath, WhatTheFileCallsGet) {
  // The 300-character component passes the limit wherever the temporary folder is. The path is
  // handled as text and never created.
  const std::filesystem::path deep = std::filesystem::temp_directory_path() / std::string(300, 'd') / "pack.bin";
#ifdef _WIN32
  EXPECT_EQ(_Util::longPathSafe(deep.native()), _Util::withLongPathPrefix(deep.native()));
  // Checks the prefix on its own, as the comparison above would also hold if both helpers returned
  // the path unchanged.
  EXPECT_EQ(_Util::longPathSafe(deep.native()).rfind(L"\\\\?\\", 0), 0u);
#else
  EXPECT_EQ(_Util::longPathSafe(deep.native()), deep.native());
#endif
  EXPECT_EQ(_Util::longPathSafe(NSTR("short")), NSTR("short"));
}

}  // namespace
