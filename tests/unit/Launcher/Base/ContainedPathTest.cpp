#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "Launcher/Base/ContainedPath.h"
#include "Launcher/Base/StoragePaths.h"
#include "tests/support/TestSupport.h"

using namespace Launcher;
namespace fs = std::filesystem;

namespace {

// A name from a server becomes a path under the zip entry rules: a plain
// relative name inside its folder, nothing that climbs out, no root, no
// drive letter, no link on the way out.
TEST(ContainedPath, NamesStayInsideTheirFolder) {
  const struct {
    const char* name;
    const char* inside;  // the expected path below the folder; null: refused
    std::function<void(const fs::path& folder)> setup;
  } cases[] = {
      {"Splash.png", "Splash.png", nullptr},
      {"logo_middle.culture.png", "logo_middle.culture.png", nullptr},
      {"sub/a.png", "sub/a.png", nullptr},
      {"sub\\a.png", "sub/a.png", nullptr},
      {"sub/../a.png", "sub/../a.png", nullptr},
      {"../AA.Storage", nullptr, nullptr},
      {"../../../../x", nullptr, nullptr},
      {"..\\x", nullptr, nullptr},
      {"sub/../../x", nullptr, nullptr},
      {"..", nullptr, nullptr},
      {".", nullptr, nullptr},
      {"", nullptr, nullptr},
      {"sub/..", nullptr, nullptr},
      {"/etc/passwd", nullptr, nullptr},
      {"\\x", nullptr, nullptr},
      {"C:x", nullptr, nullptr},
      {"c:\\x", nullptr, nullptr},
#ifndef _WIN32
      // The mingw runtime's std::filesystem cannot make links.
      {"link/x", nullptr, [](const fs::path& folder) { fs::create_directory_symlink("../outside", folder / "link"); }},
      {"inner/x", "inner/x", [](const fs::path& folder) { fs::create_directory_symlink("sub", folder / "inner"); }},
#endif
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::TempDir tmp;
    const fs::path folder = tmp.path() / "windows";
    fs::create_directories(folder / "sub");
    fs::create_directories(tmp.path() / "outside");
    if (c.setup) c.setup(folder);
    const NativeString path = containedPath(folder.native() + kPathSeparator, testing_support::native(c.name));
    if (c.inside == nullptr) {
      EXPECT_EQ(path, NativeString());
    } else {
      EXPECT_EQ(path, (folder / c.inside).make_preferred().native());
    }
  }
}

}  // namespace
