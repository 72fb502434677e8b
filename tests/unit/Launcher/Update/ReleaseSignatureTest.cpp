// What a signature binds, as the launcher compares it: the manifest's path as
// the server resolves the request, whatever its spelling, and a signing time
// kept per signed path and never far ahead of the player's clock.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "Launcher/Base/StoragePaths.h"
#include "Launcher/Update/ReleaseSignature.h"
#include "Launcher/Update/ReleaseTimes.h"

using namespace Launcher;

namespace {

TEST(SignedManifestPath, SpellingsOfOneServedFileAgree) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"/a/b/app_game.json", "/a/b/app_game.json"},
      {"a/b.json?_=123", "/a/b.json"},
      {"/a/b.json#frag", "/a/b.json"},
      {"/a/b.json?x=1#frag", "/a/b.json"},
      {"/a/./b.json", "/a/b.json"},
      {"/a/x/../b.json", "/a/b.json"},
      {"/a/x/%2E%2E/b.json", "/a/b.json"},
      {"//a///b.json", "/a/b.json"},
      {"/../../a/b.json", "/a/b.json"},
      {"/app%5Fgame.json", "/app_game.json"},
      {"/app%5fgame%7E.json", "/app_game~.json"},
      // Reserved characters stay escaped, in one spelling.
      {"/a%2fb.json", "/a%2Fb.json"},
      {"/a%20b.json", "/a%20b.json"},
      {"/a%zzb.json", "/a%zzb.json"},
      {"/a/b/", "/a/b/"},
      {"/a/b/.", "/a/b/"},
      {"/a/b/..", "/a/"},
      {"", "/"},
      {"?x", "/"},
  };
  for (const auto& c : cases) EXPECT_EQ(signedManifestPath(c.in), c.out) << c.in;
}

TEST(SignatureUrl, KeepsTheQueryAndDropsTheFragment) {
  EXPECT_EQ(signatureUrl("https://h/a/b.json?_=1"), "https://h/a/b.json.sig?_=1");
  EXPECT_EQ(signatureUrl("https://h/a/b.json#frag"), "https://h/a/b.json.sig");
  EXPECT_EQ(signatureUrl("https://h/a/b.json?_=1#frag"), "https://h/a/b.json.sig?_=1");
}

// The record lives in the storage folder beside the test program.
class ReleaseTimes : public testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(file_.parent_path());
    std::filesystem::remove(file_);
  }
  void TearDown() override { std::filesystem::remove(file_); }

  const std::filesystem::path file_ = std::filesystem::path(joinPath(configDir(), NSTR("release_times.json")));
};

TEST_F(ReleaseTimes, KeptPerSignedPath) {
  const uint64_t now = 1'800'000'000;
  uint64_t newest = 0;
  EXPECT_TRUE(acceptReleaseTime("/x64/app_loader.json", now - 10, now, newest));
  // Another architecture's manifest of the same component, signed earlier.
  EXPECT_TRUE(acceptReleaseTime("/x86/app_loader.json", now - 100, now, newest));
  EXPECT_EQ(newest, now - 100);
  EXPECT_FALSE(acceptReleaseTime("/x64/app_loader.json", now - 11, now, newest));
  EXPECT_EQ(newest, now - 10);
  EXPECT_TRUE(acceptReleaseTime("/x64/app_loader.json", now - 10, now, newest));
}

TEST_F(ReleaseTimes, ATimeFarAheadOfTheClockIsForgotten) {
  const uint64_t now = 1'800'000'000;
  uint64_t newest = 0;
  // Taken once (the clock was wrong then, or the signer's was).
  EXPECT_TRUE(acceptReleaseTime("/game.json", 4'102'444'800, 4'102'444'800, newest));
  EXPECT_TRUE(acceptReleaseTime("/game.json", now, now, newest));
  EXPECT_EQ(newest, now);
  // Within the tolerance it still binds.
  EXPECT_TRUE(acceptReleaseTime("/game.json", now + kSigningTimeToleranceSeconds, now, newest));
  EXPECT_FALSE(acceptReleaseTime("/game.json", now, now, newest));
}

}  // namespace
