/*
 * Exercises a per-host limit on downloads in flight. Acquire takes a slot for a host and blocks
 * while that host's window is full or paused. Release gives the slot back with the site's answer,
 * and that answer narrows or widens the window. Window reports the current width. Cancel makes
 * every blocked Acquire return false, and Reset starts again from new settings.
 */
#include "download/host_limiter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>

namespace download {
namespace {

using namespace std::chrono_literals;
using Answer = HostLimiter::Answer;

// An ASSERT inside a void helper returns only from the helper, so the calling test goes on after a
// refused Acquire.
void AcquireTimes(HostLimiter& limiter, const std::string& host, int times) {
  for (int i = 0; i < times; ++i) ASSERT_TRUE(limiter.Acquire(host));
}

void ReleaseTimes(HostLimiter& limiter, const std::string& host, int times, Answer answer) {
  for (int i = 0; i < times; ++i) limiter.Release(host, answer);
}

TEST(HostLimiter, EachRefusalTakesOneOffAndGoodAnswersAddOneBackPerInterval) {
  // An hour between steps up keeps good answers from widening the window during the test.
  HostLimiter slow({.maxInFlight = 6, .probeInterval = 3600s});
  EXPECT_EQ(slow.Window("a"), 6);
  AcquireTimes(slow, "a", 6);
  ReleaseTimes(slow, "a", 4, Answer::kRefused);  // six asked for, two taken
  EXPECT_EQ(slow.Window("a"), 2);
  ReleaseTimes(slow, "a", 2, Answer::kGood);  // no step up before the interval
  EXPECT_EQ(slow.Window("a"), 2);
  AcquireTimes(slow, "a", 2);
  // Two more refusals from a window of 2 would give 0, but the window stops at 1.
  ReleaseTimes(slow, "a", 2, Answer::kRefused);
  EXPECT_EQ(slow.Window("a"), 1);  // never below one
  EXPECT_EQ(slow.Window("b"), 6);  // each host on its own

  // A zero interval lets every good answer widen the window at once.
  HostLimiter quick({.maxInFlight = 3, .probeInterval = 0s});
  AcquireTimes(quick, "a", 3);
  ReleaseTimes(quick, "a", 3, Answer::kRefused);
  EXPECT_EQ(quick.Window("a"), 1);
  // An error that is no refusal says nothing about the site's load.
  ASSERT_TRUE(quick.Acquire("a"));
  quick.Release("a", Answer::kOther);
  EXPECT_EQ(quick.Window("a"), 1);
  // From 1, three good answers give 2, then 3, then 3 again, because maxInFlight is 3.
  for (int expected : {2, 3, 3}) {  // never above the thread count
    ASSERT_TRUE(quick.Acquire("a"));
    quick.Release("a", Answer::kGood);
    EXPECT_EQ(quick.Window("a"), expected);
  }
}

TEST(HostLimiter, AcquireWaitsForRoomInTheWindow) {
  HostLimiter limiter({.maxInFlight = 2});
  AcquireTimes(limiter, "a", 2);
  // A third Acquire for "a" must block while two slots are held. launch::async runs it on its own
  // thread, so the test can watch it wait.
  auto third = std::async(std::launch::async, [&] { return limiter.Acquire("a"); });
  EXPECT_EQ(third.wait_for(200ms), std::future_status::timeout);
  // Another host has its own window, so this returns at once while "a" is full.
  EXPECT_TRUE(limiter.Acquire("b"));
  limiter.Release("a", Answer::kGood);
  ASSERT_EQ(third.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(third.get());
}

TEST(HostLimiter, RetryAfterHoldsBackOnlyThatHostAndIsCapped) {
  HostLimiter limiter({.maxInFlight = 4, .longestPause = 1s});
  ASSERT_TRUE(limiter.Acquire("a"));
  const auto refused = HostLimiter::Clock::now();
  // The one-hour retry-after is cut to longestPause, one second, so "a" is held back only that
  // long.
  limiter.Release("a", Answer::kRefused, std::chrono::hours(1));
  auto next = std::async(std::launch::async, [&] {
    const bool acquired = limiter.Acquire("a");
    return std::make_pair(acquired, HostLimiter::Clock::now());
  });
  EXPECT_TRUE(limiter.Acquire("b"));
  EXPECT_EQ(next.wait_for(0s), std::future_status::timeout);
  ASSERT_EQ(next.wait_for(10s), std::future_status::ready);
  const auto [acquired, at] = next.get();
  EXPECT_TRUE(acquired);
  // The wait is measured from just before the refusal, so it must cover the whole capped pause.
  EXPECT_GE(at - refused, 1s);
}

TEST(HostLimiter, CancelWakesEveryWaiterAndResetStartsOver) {
  HostLimiter limiter({.maxInFlight = 1});
  ASSERT_TRUE(limiter.Acquire("full"));
  ASSERT_TRUE(limiter.Acquire("paused"));
  // After this, "paused" is blocked by a pause and "full" by having no free slot, so the two
  // waiters below block for different reasons.
  limiter.Release("paused", Answer::kRefused, std::chrono::hours(1));
  auto full = std::async(std::launch::async, [&] { return limiter.Acquire("full"); });
  auto paused = std::async(std::launch::async, [&] { return limiter.Acquire("paused"); });
  EXPECT_EQ(full.wait_for(100ms), std::future_status::timeout);
  // Cancel must end both kinds of wait with false, and any later Acquire returns false until
  // Reset.
  limiter.Cancel();
  ASSERT_EQ(full.wait_for(10s), std::future_status::ready);
  ASSERT_EQ(paused.wait_for(10s), std::future_status::ready);
  EXPECT_FALSE(full.get());
  EXPECT_FALSE(paused.get());
  EXPECT_FALSE(limiter.Acquire("other"));

  // Reset clears the hour-long pause on "paused" and opens the limiter again.
  limiter.Reset({.maxInFlight = 1});
  EXPECT_TRUE(limiter.Acquire("paused"));
}

}  // namespace
}  // namespace download
