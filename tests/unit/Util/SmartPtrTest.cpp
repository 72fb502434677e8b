#include <gtest/gtest.h>

#include "Util/SmartPtr.h"

namespace {

int g_closed = 0;
struct CountClose {
  void operator()(int) const { ++g_closed; }
};

TEST(SmartPtr, ReleasesExactlyOnce) {
  g_closed = 0;
  {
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
    EXPECT_EQ(released.release(), 9);
  }
  EXPECT_EQ(g_closed, 2);
  {
    _Util::_TSmartVar<int, CountClose> zero(0);
    EXPECT_TRUE(zero.valid());
  }
  EXPECT_EQ(g_closed, 3);
}

}  // namespace
