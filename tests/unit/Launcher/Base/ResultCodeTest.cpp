#include <gtest/gtest.h>

#include <string>

#include "Launcher/Base/ResultCode.h"

using namespace Launcher;

TEST(ResultCodeName, NamesAndBoundaries) {
  const struct {
    int32_t value;
    const char* name;
  } cases[] = {
      {0, "SUCCESS"},
      {1, "USERCANCELED"},
      {13, "NOT_ENOUGH_DISK_FREE_SPACE"},
      {34, "FAIL_TO_PARSE_JSON"},
      {35, "FAIL_TO_DOWNLOAD"},
      {50, "FAIL_TO_LOAD_REMOTE_VERSION"},
      {61, "FAIL_TO_DELTE_INVALID_PATH"},
      {62, "FILE_IN_USE"},
      {63, "FILE_ACCESS_DENIED"},
      {64, "PATH_TOO_LONG"},
      {65, "PROXY_AUTH_REQUIRED"},
      {66, "UnknownValue"},
      {-1, "UnknownValue"},
      {INT32_MIN, "UnknownValue"},
  };
  for (const auto& c : cases) EXPECT_STREQ(resultCodeName(static_cast<RESULT_CODE>(c.value)), c.name) << c.value;
}

TEST(ResultCodeName, EveryValueHasItsOwnName) {
  for (int32_t a = 0; a <= 65; ++a) {
    EXPECT_STRNE(resultCodeName(static_cast<RESULT_CODE>(a)), "UnknownValue");
    for (int32_t b = a + 1; b <= 65; ++b)
      EXPECT_STRNE(resultCodeName(static_cast<RESULT_CODE>(a)), resultCodeName(static_cast<RESULT_CODE>(b)));
  }
  EXPECT_EQ(FAIL_TO_DELTE_INVALID_PATH, 61);
  EXPECT_EQ(PATH_TOO_LONG, 64);
  EXPECT_EQ(PROXY_AUTH_REQUIRED, 65);
}

TEST(UpdateName, NamesAndBoundaries) {
  const struct {
    int32_t value;
    const char* name;
  } cases[] = {
      {0, "UnknownType"},        {1, "launcher"},    {2, "app_loader"}, {3, "app_components"},
      {4, "app_modules"},        {5, "app_game"},    {6, "UnknownType"}, {-1, "UnknownType"},
  };
  for (const auto& c : cases) EXPECT_STREQ(updateName(static_cast<UPDATE>(c.value)), c.name) << c.value;
}
