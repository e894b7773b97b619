#include "download/in_order.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace download {
namespace {

// Items come back in order whatever thread made them and however long each
// took; none is made more than the window ahead of the one handed on.
TEST(PrepareInOrder, HandsOnEveryItemInOrderWithinTheWindow) {
  for (const int threads : {0, 1, 3}) {
    const int count = 500;
    std::atomic<int> handedOn{0};
    std::atomic<int> furthestAhead{0};
    std::mutex seen;
    std::set<std::thread::id> makers;
    std::vector<int> order;
    const bool good = PrepareInOrder<std::string>(
        count, threads,
        [&](int k) {
          const int ahead = k - handedOn.load();
          int furthest = furthestAhead.load();
          while (ahead > furthest && !furthestAhead.compare_exchange_weak(furthest, ahead)) {
          }
          if (k % 7 == 0) std::this_thread::sleep_for(std::chrono::microseconds(300));
          std::lock_guard lock(seen);
          makers.insert(std::this_thread::get_id());
          return "item " + std::to_string(k);
        },
        [&](int k, std::string&& item) {
          EXPECT_EQ(item, "item " + std::to_string(k));
          order.push_back(k);
          handedOn = k;
          return true;
        });
    EXPECT_TRUE(good);
    ASSERT_EQ(order.size(), static_cast<size_t>(count)) << threads << " threads";
    for (int k = 1; k <= count; ++k) EXPECT_EQ(order[static_cast<size_t>(k - 1)], k);
    EXPECT_LE(furthestAhead.load(), std::max(8, 4 * threads) + 1) << threads << " threads";
    if (threads == 0) {
      EXPECT_EQ(makers, std::set<std::thread::id>{std::this_thread::get_id()});
    } else {
      EXPECT_FALSE(makers.contains(std::this_thread::get_id()));
    }
  }
}

// A take that fails ends the run: nothing after it is handed on, and the
// helpers stop making items soon after.
TEST(PrepareInOrder, AFailedTakeStopsTheRun) {
  std::atomic<int> made{0};
  std::vector<int> taken;
  const bool good = PrepareInOrder<int>(
      10000, 2,
      [&](int k) {
        ++made;
        return k;
      },
      [&](int k, int&&) {
        taken.push_back(k);
        return k < 20;
      });
  EXPECT_FALSE(good);
  EXPECT_EQ(taken.size(), 20u);
  EXPECT_LE(made.load(), 20 + 8 + 2);
}

}  // namespace
}  // namespace download
