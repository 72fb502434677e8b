// The file index as the launcher reads it: what the publisher writes comes
// back unchanged, and an index that could make the launcher write outside
// what the package holds is refused as a whole.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Launcher/Update/FileIndex.h"

using namespace Launcher;

namespace {

const std::string kDigest(64, 'a');

FileIndex sampleIndex() {
  FileIndex index;
  index.package = "full.zip";
  index.packageSize = 1000;
  index.files.push_back({"bin/game", 40, kDigest, 0100755, 0, 100, 60, 8});
  index.files.push_back({"data\\a.txt", 5, kDigest, 0, 100, 40, 5, 0});
  index.folders = {"bin/", "empty/"};
  return index;
}

// The sample's text with `from` replaced by `to` (once).
std::string mutated(const std::string& from, const std::string& to) {
  std::string text = fileIndexText(sampleIndex());
  const size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

TEST(FileIndex, WhatThePublisherWritesReadsBack) {
  FileIndex read;
  std::string problem;
  ASSERT_TRUE(parseFileIndex(fileIndexText(sampleIndex()).c_str(), read, problem)) << problem;
  EXPECT_EQ(fileIndexText(read), fileIndexText(sampleIndex()));
  EXPECT_EQ(read.files[0].mode, 0100755u);
  EXPECT_EQ(read.files[1].path, "data\\a.txt");
  EXPECT_EQ(read.folders, (std::vector<std::string>{"bin/", "empty/"}));

  // An index written before folders were listed still reads.
  ASSERT_TRUE(parseFileIndex(mutated(",\"folders\":[\"bin/\",\"empty/\"]", "").c_str(), read, problem)) << problem;
  EXPECT_TRUE(read.folders.empty());

  // Upper-case digests are the same digests.
  const std::string upper(64, 'A');
  ASSERT_TRUE(parseFileIndex(mutated(kDigest, upper).c_str(), read, problem)) << problem;
  EXPECT_EQ(read.files[0].sha256, kDigest);
}

TEST(FileIndex, RefusesIndexesThatDoNotFitTheirPackage) {
  const struct {
    const char* what;
    std::string text;
  } cases[] = {
      {"not JSON", "{\"format\": 1,"},
      {"another format", mutated("\"format\":1", "\"format\":2")},
      {"package in another folder", mutated("\"file\":\"full.zip\"", "\"file\":\"../full.zip\"")},
      {"package below a folder", mutated("\"file\":\"full.zip\"", "\"file\":\"v/full.zip\"")},
      {"package of no size", mutated("\"size\":1000", "\"size\":0")},
      {"no list of files", mutated("\"files\":", "\"entries\":")},
      {"entry without a digest", mutated("\"sha256\"", "\"md5\"")},
      {"digest that is not hex", mutated(kDigest, std::string(63, 'a') + "g")},
      {"method other than stored or deflate", mutated("\"method\":8", "\"method\":12")},
      {"stored entry whose sizes differ", mutated("\"compressedSize\":5", "\"compressedSize\":6")},
      {"length too short for the data", mutated("\"length\":100", "\"length\":90")},
      {"range past the end of the package", mutated("\"offset\":100", "\"offset\":961")},
      {"offset past the end of the package", mutated("\"offset\":100", "\"offset\":18446744073709551615")},
      {"negative size", mutated("\"size\":40", "\"size\":-40")},
      {"mode wider than 16 bits", mutated("\"mode\":33261", "\"mode\":65536")},
      {"empty path", mutated("\"path\":\"bin/game\"", "\"path\":\"\"")},
      {"folders that are not a list", mutated("[\"bin/\",\"empty/\"]", "\"bin/\"")},
      {"a folder that is not a name", mutated("\"empty/\"", "7")},
      {"an empty folder name", mutated("\"empty/\"", "\"\"")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FileIndex index;
    std::string problem;
    EXPECT_FALSE(parseFileIndex(c.text.c_str(), index, problem)) << c.text;
    EXPECT_FALSE(problem.empty());
  }
}

// One file listed under two spellings would make every repair replace it
// with one entry and then the other. Case counts as a spelling wherever the
// launcher runs, as on the Windows file systems it was made for.
TEST(FileIndex, RefusesAFileListedTwiceInAnySpelling) {
  const struct {
    const char* second;
    bool refused;
  } cases[] = {
      {"bin/game", true},   {"bin//game", true}, {"bin\\game", true},    {"./bin/game", true},
      {"bin/./game", true}, {"BIN/Game", true},  {"bin/x/../game", true}, {"bin/game/", true},
      {"bin/game2", false}, {"game", false},     {"bin/gam", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.second);
    FileIndex twice = sampleIndex();
    twice.files[1].path = c.second;
    FileIndex read;
    std::string problem;
    EXPECT_EQ(parseFileIndex(fileIndexText(twice).c_str(), read, problem), !c.refused) << problem;
    if (c.refused) EXPECT_EQ(problem, std::string(c.second) + ": listed twice (also as bin/game)");
  }
}

}  // namespace
