#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "Util/KeyInstance.h"

namespace {

struct Keyed {
  explicit Keyed(int key) : key(key) {}
  int key;
};

TEST(KeyInstance, OneInstancePerKeyAcrossThreads) {
  using Table = _Util::TKeyInstance<int, Keyed, 6>;
  std::vector<std::thread> threads;
  std::vector<Keyed*> seen(8);
  for (int t = 0; t < 8; ++t) threads.emplace_back([&, t] { seen[t] = Table::instance(3); });
  for (auto& thread : threads) thread.join();
  for (Keyed* p : seen) EXPECT_EQ(p, seen[0]);
  EXPECT_EQ(seen[0]->key, 3);
  EXPECT_NE(Table::instance(2), Table::instance(3));
  EXPECT_EQ(Table::instance(6), nullptr);
  EXPECT_EQ(Table::instance(-1), nullptr);
}

}  // namespace
