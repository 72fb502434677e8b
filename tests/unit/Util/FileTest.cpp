#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "Util/File.h"
#include "tests/support/TestSupport.h"

namespace {

// The replacement is whole or absent: the old content survives every
// failure, and no temporary file is left behind either way.
TEST(WriteFileAtomically, ReplacesWholeOrLeavesTheOldFile) {
  testing_support::TempDir dir;
  const std::filesystem::path file = dir.path() / "record.json";
  std::ofstream(file) << "old";

  ASSERT_TRUE(_Util::writeFileAtomically(file.native(), "new content"));
  EXPECT_EQ(testing_support::readFile(file), "new content");
  ASSERT_TRUE(_Util::writeFileAtomically(file.native(), ""));
  EXPECT_EQ(testing_support::readFile(file), "");

  std::ofstream(file) << "old";
  std::filesystem::create_directory(dir.path() / "folder");
  std::string error;
  // A folder in the way cannot be replaced by a file.
  EXPECT_FALSE(_Util::writeFileAtomically((dir.path() / "folder").native(), "x", &error));
  EXPECT_NE(error.find("rename"), std::string::npos) << error;
  // A missing folder gives no temporary file to write.
  EXPECT_FALSE(_Util::writeFileAtomically((dir.path() / "missing" / "f").native(), "x", &error));
  EXPECT_NE(error.find("temporary"), std::string::npos) << error;

  EXPECT_EQ(testing_support::readFile(file), "old");
  size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 2u);
}

}  // namespace
