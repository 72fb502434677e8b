#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/resource.h>

#include <csignal>
#endif
#include <filesystem>
#include <fstream>

#include "Launcher/Base/Config.h"
#include "Launcher/Base/StoragePaths.h"
#include "Launcher/Brand/Resources.h"
#include "Launcher/Update/AppDescriptor.h"
#include "tests/support/Capture.h"
#include "tests/support/TestSupport.h"

namespace fs = std::filesystem;
using namespace Launcher;
using testing_support::readFile;

namespace {

// The descriptor lives in the Loader folder beside the test program; the
// application's storage under a private data folder on POSIX, and in the
// roaming folder of the (test's own Wine) profile on Windows.
class AppDescriptor : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(Config::instance().loadText(readResourceText(RESOURCE_LAUNCHER_CONFIG).c_str()), SUCCESS);
    fs::create_directories(air());
  }
  void TearDown() override {
    fs::remove_all(loaderDir());
    fs::remove(storage());
  }
  static fs::path air() { return fs::path(loaderDir()) / "META-INF" / "AIR"; }
  static fs::path storage() { return fs::path(appStorageDir()) / ".storage"; }
  static void write(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
  static std::string live() { return readFile(air() / "application.xml"); }

  testing_support::LauncherDirLock lock_;
  testing_support::TempDir data_;
  testing_support::ScopedEnv dataHome_{"XDG_DATA_HOME", data_.str()};
};

TEST_F(AppDescriptor, VersionFromTheApplicationsStorage) {
  EXPECT_EQ(readSwfVersion(), "44");
  fs::create_directories(appStorageDir());
  const std::pair<std::string, const char*> cases[] = {
      {R"({"swf":"37"})", "37"}, {R"({"swf":""})", "44"}, {R"({"swf":37})", "44"}, {"not json", "44"},
      {R"({"swf":"37","x":)" + std::string(200000, '[') + std::string(200000, ']') + "}", "44"}};
  for (const auto& [storage, version] : cases) {
    write(this->storage(), storage);
    EXPECT_EQ(readSwfVersion(), version) << storage.substr(0, 40);
  }
}

TEST_F(AppDescriptor, RewriteFromTheTemplate) {
  const std::string xml = "<application>\n  <content>main.swf</content>\n</application>\n";
  write(air() / "application.template.xml", xml);
  std::string text;
  ASSERT_TRUE(loadDescriptorTemplate(text));
  ASSERT_TRUE(updateAppDescriptor("44", text));
  EXPECT_EQ(live(), xml);
  ASSERT_TRUE(updateAppDescriptor("37", text));
  EXPECT_EQ(live(), "<application>\n  <content>37/QuillDesktopLauncher.swf</content>\n</application>\n");
  EXPECT_FALSE(updateAppDescriptor("37", "<content>no end"));
  EXPECT_EQ(live(), "<application>\n  <content>37/QuillDesktopLauncher.swf</content>\n</application>\n");
}

// POSIX only: Windows has no file size limit to lower.
#ifndef _WIN32
// A write that fails half-way (here at the process's file size limit, as a
// full disk would) leaves the live descriptor whole and as it was.
TEST_F(AppDescriptor, AFailedWriteKeepsTheLiveFile) {
  const std::string old = "<application>\n  <content>old.swf</content>\n</application>\n";
  write(air() / "application.xml", old);
  const std::string text = "<content>main.swf</content>" + std::string(64 << 10, ' ');
  testing_support::Capture capture;
  {
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit small = saved;
    small.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    EXPECT_FALSE(updateAppDescriptor("44", text));
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);
  }
  EXPECT_EQ(live(), old);
  EXPECT_TRUE(capture.logged("Failed to open application XML file for writing."));
  EXPECT_EQ(testing_support::tree(air()), (testing_support::Tree{{"application.xml", old}}));
}
#endif

TEST_F(AppDescriptor, WithoutTemplateTheLiveFileIsTheTemplate) {
  std::string text;
  EXPECT_FALSE(loadDescriptorTemplate(text));
  EXPECT_FALSE(fs::exists(air() / "application.xml"));
  write(air() / "application.xml", "<content>a</content>");
  ASSERT_TRUE(loadDescriptorTemplate(text));
  EXPECT_EQ(text, "<content>a</content>");
}

}  // namespace
