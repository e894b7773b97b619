/*
 * Tests a thread pool that runs work items of the form routine(probe, int, int) on worker threads.
 * Start launches a base number of threads with a growth limit, and Submit queues items in order.
 * Workers grow up to the limit while items wait and shrink back after an idle time, and Shutdown
 * stops the pool in one of four modes. Each test gets a fresh Probe and pool from the fixture, and
 * TearDown opens the probe so blocking items can finish. Parameterized suites cover start counts,
 * growth idle times and shutdown modes, and a Linux-only check reads worker stack sizes.
 */
#include "download/worker_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <thread>
#include <utility>
#include <vector>

#if defined(__linux__)
#include <pthread.h>
#endif

#include "support/wait_for.h"

namespace download {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

using testsupport::WaitFor;

// What the test items report to; blocking items wait until Open().
struct Probe {
  // Incremented by items on worker threads, so they are atomic and can be read without the mutex.
  std::atomic<int> started{0};
  std::atomic<int> finished{0};
  std::mutex mutex;
  std::condition_variable opened;
  bool open = false;  // guarded by mutex

  // Once opened, the probe stays open, so later blocking items pass straight through.
  void Open() {
    std::lock_guard lock(mutex);
    open = true;
    opened.notify_all();
  }
  void WaitOpen() {
    std::unique_lock lock(mutex);
    // The predicate form handles spurious wakeups and returns at once if Open came first.
    opened.wait(lock, [this] { return open; });
  }
};

// Returns at once. The two values are ignored.
void CountItem(Probe& probe, std::int32_t, std::int32_t) {
  ++probe.started;
  ++probe.finished;
}

// Holds a worker busy until the probe opens, so a test can pin a known number of busy workers.
void BlockingItem(Probe& probe, std::int32_t, std::int32_t) {
  ++probe.started;
  probe.WaitOpen();
  ++probe.finished;
}

class WorkerPoolTest : public ::testing::Test {
 protected:
  // A failed check must not leave the pool's destructor waiting on an item.
  void TearDown() override { probe_.Open(); }

  void SubmitBlocking(int count) {
    // Each item gets its index as its first value. A refused Submit ends only this helper, not the
    // test.
    for (int i = 0; i < count; ++i) ASSERT_TRUE(pool_.Submit(BlockingItem, probe_, i));
  }

  Probe probe_;
  // Declared after probe_, so it is destroyed first. Its destructor waits on running items that
  // still refer to probe_.
  WorkerPool pool_;
};

// --- Start --------------------------------------------------------------------

struct StartCase {
  const char* name;
  std::optional<int> initialThreads;  // empty: Start() with nothing given
  std::optional<int> maxThreads;      // empty: omitted
  // The thread count expected once Start settles.
  int liveThreads;
  // The value MaxThreads reports afterwards.
  int maxThreadsAfter;
};
// Works with PrintToStringParamName so that each instance is named after its case.
void PrintTo(const StartCase& c, std::ostream* out) {
  *out << c.name;
}

class WorkerPoolStartTest : public WorkerPoolTest,
                            public ::testing::WithParamInterface<StartCase> {};

TEST_P(WorkerPoolStartTest, SettlesThreadCountsAndRefusesASecondStart) {
  const StartCase& c = GetParam();
  bool started;
  // Picks the Start overload by which fields are set, so defaults are taken exactly as a caller
  // would get them.
  if (!c.initialThreads) {
    started = pool_.Start();
  } else if (!c.maxThreads) {
    started = pool_.Start(*c.initialThreads);
  } else {
    started = pool_.Start(*c.initialThreads, *c.maxThreads);
  }
  ASSERT_TRUE(started);
  EXPECT_EQ(pool_.PoolState(), PoolState::kRunning);
  // Threads may still be launching when Start returns, so the count is polled.
  EXPECT_TRUE(WaitFor([&] { return pool_.LiveThreads() == c.liveThreads; }));
  EXPECT_EQ(pool_.MaxThreads(), c.maxThreadsAfter);
  EXPECT_EQ(pool_.IdleThreads(), c.liveThreads);
  EXPECT_TRUE(pool_.IsIdle());

  // A second Start with other numbers returns false and changes no count.
  EXPECT_FALSE(pool_.Start(c.liveThreads + 3, 40));
  EXPECT_EQ(pool_.PoolState(), PoolState::kRunning);
  EXPECT_EQ(pool_.LiveThreads(), c.liveThreads);
  EXPECT_EQ(pool_.MaxThreads(), c.maxThreadsAfter);
}

// With no arguments the pool gets 5 threads, and 0 or a negative count gives 1. An omitted or zero
// max becomes the live count, and a max below the initial count is raised to it: 6 and 2 give 6
// and 6.
INSTANTIATE_TEST_SUITE_P(, WorkerPoolStartTest,
                         ::testing::Values(StartCase{"Defaults", std::nullopt, std::nullopt, 5, 5},
                                           StartCase{"Zero", 0, std::nullopt, 1, 1},
                                           StartCase{"Negative", -4, 0, 1, 1},
                                           StartCase{"FifteenMaxOmitted", 15, std::nullopt, 15, 15},
                                           StartCase{"MaxAboveInitial", 3, 10, 3, 10},
                                           StartCase{"MaxBelowInitial", 6, 2, 6, 6}),
                         ::testing::PrintToStringParamName());

TEST_F(WorkerPoolTest, StoppedPoolRefusesWorkAndReportsIdle) {
  EXPECT_EQ(pool_.PoolState(), PoolState::kStopped);
  EXPECT_TRUE(pool_.IsIdle());
  EXPECT_FALSE(pool_.Submit(CountItem, probe_));
  EXPECT_EQ(pool_.QueuedItems(), 0);
  EXPECT_EQ(pool_.LiveThreads(), 0);
  // With no pool running, a zero-length wait for a finished item reports false.
  EXPECT_FALSE(pool_.WaitItemDone(0));
  pool_.PauseWork();
  // A paused pool that is stopped reports that it has not resumed.
  EXPECT_FALSE(pool_.WaitUntilResumed(0));
  // Shutting down a pool that never started returns true.
  EXPECT_TRUE(pool_.Shutdown());

  // A missing routine is refused by a running pool too.
  ASSERT_TRUE(pool_.Start(1));
  // A null routine returns false and queues nothing.
  EXPECT_FALSE(pool_.Submit(nullptr, probe_));
  EXPECT_EQ(pool_.QueuedItems(), 0);
  // The PauseWork issued while stopped does not carry into this run: the pool is not paused.
  EXPECT_TRUE(pool_.WaitUntilResumed(0));
}

// --- Running items ------------------------------------------------------------

struct Recorder {
  std::mutex mutex;
  std::vector<std::pair<int, int>> seen;  // guarded by mutex
};

void RecordItem(Recorder& recorder, std::int32_t value1, std::int32_t value2) {
  // Workers call this, so the append is done under the lock.
  std::lock_guard lock(recorder.mutex);
  recorder.seen.emplace_back(value1, value2);
}

TEST_F(WorkerPoolTest, RunsItemsInOrderWithTheirValues) {
  Recorder recorder;
  // With one thread, items run one at a time in submission order, so the record must match
  // exactly.
  ASSERT_TRUE(pool_.Start(1));
  std::vector<std::pair<int, int>> expected;
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(pool_.Submit(RecordItem, recorder, i, -i));
    expected.emplace_back(i, -i);
  }
  // The second number may be left out.
  ASSERT_TRUE(pool_.Submit(RecordItem, recorder, 20));
  // The omitted second value arrives as 0.
  expected.emplace_back(20, 0);

  ASSERT_TRUE(WaitFor([&] { return pool_.IsIdle(); }));
  std::lock_guard lock(recorder.mutex);
  EXPECT_EQ(recorder.seen, expected);
}

TEST_F(WorkerPoolTest, WaitItemDoneReportsFinishedItems) {
  ASSERT_TRUE(pool_.Start(1));
  // No item has finished yet, so a 50 ms wait returns false.
  EXPECT_FALSE(pool_.WaitItemDone(50));

  SubmitBlocking(1);
  // Called with no timeout, this must stay blocked while the only item is held.
  auto done = std::async(std::launch::async, [&] { return pool_.WaitItemDone(); });
  EXPECT_EQ(done.wait_for(100ms), std::future_status::timeout);
  probe_.Open();
  EXPECT_TRUE(done.get());

  // SignalItemDone alone satisfies the next wait, with no item run.
  pool_.SignalItemDone();
  EXPECT_TRUE(pool_.WaitItemDone(5000));
}

TEST_F(WorkerPoolTest, PauseHoldsItemsUntilResumed) {
  Probe quick;
  // The second thread is free, so queued items would start at once if the pause did not hold them.
  ASSERT_TRUE(pool_.Start(2));
  SubmitBlocking(1);
  ASSERT_TRUE(WaitFor([&] { return pool_.BusyItems() == 1; }));

  pool_.PauseWork();
  EXPECT_FALSE(pool_.WaitUntilResumed(50));
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(pool_.Submit(CountItem, quick));
  // Gives the free worker time to pick up an item. None may start.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(quick.started, 0);
  EXPECT_EQ(pool_.QueuedItems(), 3);

  // The item already running finishes while paused; nothing new starts.
  probe_.Open();
  ASSERT_TRUE(WaitFor([&] { return probe_.finished == 1 && pool_.BusyItems() == 0; }));
  EXPECT_EQ(quick.started, 0);
  // Items still queued keep the pool from reporting idle while paused.
  EXPECT_FALSE(pool_.IsIdle());

  pool_.ResumeWork();
  EXPECT_TRUE(pool_.WaitUntilResumed(0));
  EXPECT_TRUE(WaitFor([&] { return quick.finished == 3 && pool_.IsIdle(); }));
}

TEST_F(WorkerPoolTest, MessagePumpRunsWhileWaiting) {
  Probe held;
  int calls = 0;
  Probe* openOnThirdCall = nullptr;
  pool_.SetMessagePump([&] {
    if (++calls == 3 && openOnThirdCall) openOnThirdCall->Open();
  });
  // The final true asks Start to run the pump while it waits for its threads, and at least one
  // call per thread is expected.
  ASSERT_TRUE(pool_.Start(2, 0, 10000, true));
  EXPECT_GE(calls, 2);  // at least once per thread started

  calls = 0;
  // The third pump call opens the held item, so WaitItemDone can only return if it pumps while
  // waiting.
  openOnThirdCall = &probe_;
  SubmitBlocking(1);
  EXPECT_TRUE(pool_.WaitItemDone(kNoTimeLimit, true));
  EXPECT_GE(calls, 3);

  calls = 0;
  // The same holds for Shutdown: the held item opens only through the pump, so a drain-and-wait
  // that pumps must see it finish.
  openOnThirdCall = &held;
  ASSERT_TRUE(pool_.Submit(BlockingItem, held));
  EXPECT_TRUE(pool_.Shutdown(ShutdownMode::kDrainAndWait, 0, true));
  EXPECT_EQ(held.finished, 1);
  EXPECT_EQ(pool_.PoolState(), PoolState::kStopped);
}

// --- Growth -------------------------------------------------------------------

struct GrowthCase {
  const char* name;
  int startIdleMs;
  std::optional<int> setIdleMs;
  // The shortest time the shrink may take after the items are released.
  int effectiveIdleMs;
};
void PrintTo(const GrowthCase& c, std::ostream* out) {
  *out << c.name;
}

class WorkerPoolGrowthTest : public WorkerPoolTest,
                             public ::testing::WithParamInterface<GrowthCase> {};

TEST_P(WorkerPoolGrowthTest, GrowsToTheLimitAndShrinksAfterTheIdleTime) {
  const GrowthCase& c = GetParam();
  // Five base threads, a limit of 20, and the case's idle time in milliseconds.
  ASSERT_TRUE(pool_.Start(5, 20, c.startIdleMs));
  if (c.setIdleMs) pool_.SetIdleTimeout(*c.setIdleMs);

  std::atomic<bool> watching{true};
  std::atomic<int> mostLive{0};
  // Polls LiveThreads without pause to catch any moment above the limit.
  std::thread watcher([&] {
    while (watching) {
      const int live = pool_.LiveThreads();
      if (live > mostLive) mostLive = live;
      std::this_thread::yield();
    }
  });

  // 30 held items on 5 threads: the pool grows to 20 busy workers and 10 items stay queued.
  SubmitBlocking(30);
  EXPECT_TRUE(WaitFor([&] {
    return pool_.LiveThreads() == 20 && pool_.BusyItems() == 20 && pool_.QueuedItems() == 10;
  }));
  const auto released = Clock::now();
  probe_.Open();
  EXPECT_TRUE(WaitFor([&] { return pool_.IsIdle(); }));
  // Only the 15 grown workers retire, leaving the base five.
  EXPECT_TRUE(WaitFor([&] { return pool_.LiveThreads() == 5; }, 20s));
  // Grown workers wait at least the idle time after their last item.
  EXPECT_GE(Clock::now() - released, std::chrono::milliseconds(c.effectiveIdleMs));

  watching = false;
  watcher.join();
  EXPECT_LE(mostLive, 20);
  EXPECT_EQ(probe_.finished, 30);
}

INSTANTIATE_TEST_SUITE_P(, WorkerPoolGrowthTest,
                         ::testing::Values(GrowthCase{"IdleRaisedToMinimum", 50, std::nullopt, 100},
                                           GrowthCase{"IdleSetWhileRunning", 50, 1500, 1500}),
                         ::testing::PrintToStringParamName());

TEST_F(WorkerPoolTest, SetMaxThreadsLetsThePoolGrow) {
  ASSERT_TRUE(pool_.Start(1));
  // A limit of 0 is raised to the live thread count, 1.
  pool_.SetMaxThreads(0);
  EXPECT_EQ(pool_.MaxThreads(), 1);

  SubmitBlocking(3);
  ASSERT_TRUE(WaitFor([&] { return pool_.BusyItems() == 1 && pool_.QueuedItems() == 2; }));
  EXPECT_EQ(pool_.LiveThreads(), 1);
  // Raising the limit lets the pool add workers for the two queued items without a new Submit.
  pool_.SetMaxThreads(4);
  EXPECT_EQ(pool_.MaxThreads(), 4);
  EXPECT_TRUE(WaitFor([&] { return pool_.BusyItems() == 3; }));
  EXPECT_EQ(pool_.LiveThreads(), 3);  // only as many as the items need
}

// --- Shutdown -----------------------------------------------------------------

struct ShutdownCase {
  const char* name;
  ShutdownMode mode;
  // Whether Shutdown returns only after the running items stop.
  bool waits;
  // Whether queued items still run rather than being dropped.
  bool drains;
};
void PrintTo(const ShutdownCase& c, std::ostream* out) {
  *out << c.name;
}

class WorkerPoolShutdownTest : public WorkerPoolTest,
                               public ::testing::WithParamInterface<ShutdownCase> {};

TEST_P(WorkerPoolShutdownTest, StopsAsTheModeSays) {
  const ShutdownCase& c = GetParam();
  ASSERT_TRUE(pool_.Start(3));
  // 13 held items on 3 threads: 3 running and 10 queued.
  SubmitBlocking(13);
  ASSERT_TRUE(WaitFor([&] { return pool_.BusyItems() == 3 && pool_.QueuedItems() == 10; }));

  // Shutdown may block, so it runs on its own thread.
  auto stopped = std::async(std::launch::async, [&] { return pool_.Shutdown(c.mode); });
  EXPECT_TRUE(WaitFor([&] { return pool_.PoolState() == PoolState::kStopping; }));
  if (c.waits) {
    EXPECT_EQ(stopped.wait_for(200ms), std::future_status::timeout);
  } else {
    EXPECT_EQ(stopped.wait_for(10s), std::future_status::ready);
  }
  // Held items keep the pool stopping even after a non-waiting Shutdown has returned. Meanwhile
  // Submit and Start are refused.
  EXPECT_EQ(pool_.PoolState(), PoolState::kStopping);
  EXPECT_FALSE(pool_.Submit(CountItem, probe_));
  EXPECT_FALSE(pool_.Start());

  probe_.Open();
  // A waiting mode returns true once the released items finish. A non-waiting mode already
  // returned true, and the pool then reaches kStopped on its own.
  EXPECT_TRUE(stopped.get());
  if (!c.waits) {
    EXPECT_TRUE(WaitFor([&] { return pool_.PoolState() == PoolState::kStopped; }));
  }
  EXPECT_EQ(pool_.PoolState(), PoolState::kStopped);
  // Draining runs all 13 items, while discarding runs only the 3 that had already started.
  const int ran = c.drains ? 13 : 3;
  EXPECT_EQ(probe_.finished, ran);
  EXPECT_EQ(probe_.started, ran);
  EXPECT_EQ(pool_.LiveThreads(), 0);
  EXPECT_EQ(pool_.QueuedItems(), 0);
  EXPECT_TRUE(pool_.IsIdle());
  // Shutting down a pool that is already stopped returns true.
  EXPECT_TRUE(pool_.Shutdown());

  // A new run starts empty: discarded items stay discarded.
  ASSERT_TRUE(pool_.Start(2));
  ASSERT_TRUE(pool_.Submit(CountItem, probe_));
  EXPECT_TRUE(WaitFor([&] { return probe_.finished == ran + 1 && pool_.IsIdle(); }));
  EXPECT_EQ(probe_.started, ran + 1);
}

INSTANTIATE_TEST_SUITE_P(
    , WorkerPoolShutdownTest,
    ::testing::Values(ShutdownCase{"DiscardAndWait", ShutdownMode::kDiscardAndWait, true, false},
                      ShutdownCase{"DrainAndWait", ShutdownMode::kDrainAndWait, true, true},
                      ShutdownCase{"Discard", ShutdownMode::kDiscard, false, false},
                      ShutdownCase{"Drain", ShutdownMode::kDrain, false, true},
                      ShutdownCase{"ModeAboveRange", static_cast<ShutdownMode>(7), true, false},
                      ShutdownCase{"ModeBelowRange", static_cast<ShutdownMode>(-1), true, false}),
    ::testing::PrintToStringParamName());

class WorkerPoolTimeoutTest : public WorkerPoolTest, public ::testing::WithParamInterface<bool> {};

TEST_P(WorkerPoolTimeoutTest, ShutdownGivesUpWaitingButStillStops) {
  const bool processMessages = GetParam();
  ASSERT_TRUE(pool_.Start(1));
  SubmitBlocking(2);
  ASSERT_TRUE(WaitFor([&] { return pool_.BusyItems() == 1; }));

  // The 100 ms limit runs out while the first item is held, so Shutdown returns false. The pool
  // keeps stopping without it.
  EXPECT_FALSE(pool_.Shutdown(ShutdownMode::kDrainAndWait, 100, processMessages));
  EXPECT_EQ(pool_.PoolState(), PoolState::kStopping);
  EXPECT_FALSE(pool_.Shutdown());  // already stopping

  probe_.Open();
  // Drain mode still runs the queued second item once the first is released.
  EXPECT_TRUE(WaitFor([&] { return pool_.PoolState() == PoolState::kStopped; }));
  EXPECT_EQ(probe_.finished, 2);
  EXPECT_TRUE(pool_.Shutdown());
}

INSTANTIATE_TEST_SUITE_P(, WorkerPoolTimeoutTest, ::testing::Bool(),
                         ::testing::PrintToStringParamName());

TEST_F(WorkerPoolTest, DestructionWaitsForRunningItemsAndDropsTheRest) {
  auto pool = std::make_unique<WorkerPool>();
  ASSERT_TRUE(pool->Start(2));
  // Two items run and four wait in the queue.
  for (int i = 0; i < 6; ++i) ASSERT_TRUE(pool->Submit(BlockingItem, probe_));
  EXPECT_TRUE(WaitFor([&] { return pool->BusyItems() == 2; }));

  // reset runs the destructor on another thread, so the test can see it block on the held items.
  auto destroyed = std::async(std::launch::async, [&] { pool.reset(); });
  EXPECT_EQ(destroyed.wait_for(200ms), std::future_status::timeout);
  probe_.Open();
  EXPECT_EQ(destroyed.wait_for(10s), std::future_status::ready);
  // Only the two running items finish. The destructor dropped the four queued ones.
  EXPECT_EQ(probe_.finished, 2);
}

// --- Many threads at once -----------------------------------------------------

TEST_F(WorkerPoolTest, ConcurrentSubmittersNeverSeeTheQueueLookIdleEarly) {
  constexpr int kSubmitters = 8;
  constexpr int kItemsEach = 500;
  ASSERT_TRUE(pool_.Start(2, 8, 100));

  // Submissions that have returned: IsIdle must not be true before all of
  // them have finished.
  std::atomic<int> submitted{0};
  std::atomic<bool> watching{true};
  std::atomic<int> earlyIdle{0};
  std::thread watcher([&] {
    while (watching) {
      // The count is read before IsIdle. Every item it counts was queued already, so an idle
      // answer with fewer finished items is early.
      const int before = submitted;
      if (pool_.IsIdle() && probe_.finished < before) ++earlyIdle;
    }
  });

  std::vector<std::thread> submitters;
  for (int t = 0; t < kSubmitters; ++t) {
    submitters.emplace_back([&, t] {
      for (int i = 0; i < kItemsEach; ++i) {
        // Only a Submit that returned true is counted.
        if (pool_.Submit(CountItem, probe_, t, i)) ++submitted;
      }
    });
  }
  for (std::thread& submitter : submitters) submitter.join();
  EXPECT_EQ(submitted, kSubmitters * kItemsEach);
  EXPECT_TRUE(WaitFor([&] { return pool_.IsIdle(); }));
  watching = false;
  watcher.join();

  EXPECT_EQ(earlyIdle, 0);
  EXPECT_EQ(probe_.finished, kSubmitters * kItemsEach);
  EXPECT_EQ(pool_.QueuedItems(), 0);
  EXPECT_LE(pool_.LiveThreads(), 8);
  EXPECT_TRUE(pool_.Shutdown(ShutdownMode::kDrainAndWait));
}

// --- Stack size ---------------------------------------------------------------

#if defined(__linux__)
struct StackSizes {
  // The stack size seen by each item, indexed by the item's first value.
  std::atomic<std::size_t> bytes[2] = {0, 0};
  Probe probe;
};

void RecordStackSize(StackSizes& sizes, std::int32_t index, std::int32_t) {
  pthread_attr_t attributes;
  std::size_t size = 0;
  // Reads the running thread's stack size with a non-portable pthread call. On failure, size stays
  // 0 and the range checks below fail.
  if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
    pthread_attr_getstacksize(&attributes, &size);
    pthread_attr_destroy(&attributes);
  }
  sizes.bytes[index] = size;
  // Holds the worker so that the second item must go to a second, grown worker.
  BlockingItem(sizes.probe, 0, 0);
}

TEST_F(WorkerPoolTest, WorkersUseTheChosenStackSize) {
  constexpr std::size_t kKiB = 1024;
  StackSizes sizes;
  // One base worker with a stack of 192 KiB plus 100 bytes, a limit of 2, and no message pump.
  ASSERT_TRUE(pool_.Start(1, 2, 10000, false, 192 * kKiB + 100));
  pool_.SetStackSize(1024 * kKiB + 100);  // for the grown worker
  ASSERT_TRUE(pool_.Submit(RecordStackSize, sizes, 0));
  ASSERT_TRUE(pool_.Submit(RecordStackSize, sizes, 1));
  EXPECT_TRUE(WaitFor([&] { return sizes.probe.started == 2; }));
  sizes.probe.Open();
  EXPECT_TRUE(WaitFor([&] { return pool_.IsIdle(); }));

  // Either worker may take either item. The platform may raise a minimum or
  // hand out a larger cached stack (up to four times the size); the default
  // of 8 MiB stays outside both ranges.
  const std::size_t first = sizes.bytes[0];
  const std::size_t second = sizes.bytes[1];
  const auto [smaller, larger] = std::minmax(first, second);
  EXPECT_GE(smaller, 192 * kKiB);
  EXPECT_LT(smaller, 1024 * kKiB);
  EXPECT_GE(larger, 1024 * kKiB);
  EXPECT_LT(larger, 8192 * kKiB);
}
#endif

}  // namespace
}  // namespace download
