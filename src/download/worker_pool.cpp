#include "download/worker_pool.h"

#include <algorithm>
#include <chrono>
#include <iterator>

#include "download/thread_launch.h"

namespace download {

using enum PoolState;

namespace {

constexpr int kLaunchAttempts = 5;  // failures in a row before giving up
constexpr int kMinIdleTimeoutMs = 100;
constexpr int kMinStackSize = 8192;
// The grower only waits and starts threads. 8 KiB would do for that, but it
// is below what the platform and the sanitizers accept.
constexpr int kGrowerStackSize = 64 * 1024;
constexpr int kPumpSliceMs = 20;

int SettledStackSize(int bytes, int multiple) {
  if (bytes == 0) return 0;
  if (bytes < kMinStackSize) return kMinStackSize;
  return bytes / multiple * multiple;
}

// Waits in short slices, running `pump` before each, until `waitSlice`
// succeeds (true) or more than `timeoutMs` passed (false; kNoTimeLimit: never).
template <typename WaitSlice>
bool WaitPumping(const std::function<void()>& pump, int timeoutMs, WaitSlice waitSlice) {
  const auto begin = std::chrono::steady_clock::now();
  for (;;) {
    if (pump) pump();
    if (waitSlice(kPumpSliceMs)) return true;
    if (timeoutMs >= 0 &&
        std::chrono::steady_clock::now() - begin > std::chrono::milliseconds(timeoutMs)) {
      return false;
    }
  }
}

}  // namespace

WorkerPool::WorkerPool() = default;

WorkerPool::~WorkerPool() {
  Shutdown(ShutdownMode::kDiscard);
  JoinGrower();
  JoinWorkers(false);
}

bool WorkerPool::Start(int initialThreads, int maxThreads, int idleTimeoutMs, bool processMessages,
                       int stackSize) {
  download::PoolState expected = kStopped;
  if (!state_.compare_exchange_strong(expected, kStarting)) return false;
  // Every worker of the previous run has left its loop; collect the threads.
  JoinWorkers(false);

  const int count = std::max(initialThreads, 1);
  maxThreads_ = std::max(maxThreads, count);
  idleTimeoutMs_ = std::max(idleTimeoutMs, kMinIdleTimeoutMs);
  stackSize_ = SettledStackSize(stackSize, 4096);

  {
    std::lock_guard lock(mutex_);
    queue_.clear();
    queueOpen_ = true;
  }
  wakeEvent_.Reset();
  threadEvent_.Reset();
  itemDoneEvent_.Reset();
  runGate_.Set();

  grower_ = std::make_unique<LaunchedThread>([this] { GrowerLoop(); });
  if (!grower_->Launch(kGrowerStackSize)) {
    grower_.reset();
    CloseQueue();
    state_ = kStopped;
    return false;
  }
  accepting_ = true;
  liveThreads_ = 0;
  busyItems_ = 0;
  queuedItems_ = 0;

  int created = 0;
  for (int failures = 0; created < count && failures < kLaunchAttempts;) {
    if (LaunchWorker(false)) {
      ++created;
      failures = 0;
    } else {
      ++failures;
    }
    if (processMessages) Pump();
  }
  const int waitMs = created * 2 + 1000;
  while (created > 0 && liveThreads_.load() < created && threadEvent_.Wait(waitMs)) {
    if (processMessages) Pump();
  }
  if (liveThreads_.load() > 0) {
    state_ = kRunning;
    return true;
  }

  // No worker came up in time: take down what was made.
  wakeEvent_.Set();  // the grower sees the pool is not running and ends
  JoinGrower();
  CloseQueue();  // workers that start late find nothing and end
  JoinWorkers(false);
  state_ = kStopped;
  return false;
}

bool WorkerPool::Shutdown(ShutdownMode mode, int timeoutMs, bool processMessages) {
  using enum ShutdownMode;
  if (mode != kDrainAndWait && mode != kDiscard && mode != kDrain) mode = kDiscardAndWait;
  const bool discard = mode == kDiscardAndWait || mode == kDiscard;
  {
    std::lock_guard lock(mutex_);
    download::PoolState expected = kRunning;
    if (!state_.compare_exchange_strong(expected, kStopping)) return expected == kStopped;
    // Under the lock, so that nothing is queued from here on and a worker
    // that takes an item from here on knows whether to run it.
    if (discard) accepting_ = false;
    runGate_.Set();  // a paused pool opens: held items run or are dropped
  }
  queueChanged_.notify_all();  // idle workers see the stop and end
  itemDoneEvent_.Set();
  threadEvent_.Set();
  wakeEvent_.Set();
  JoinGrower();  // prompt: every wait it can be in was just signalled
  if (mode == kDiscard || mode == kDrain) return true;

  const auto hasStopped = [this] { return state_.load() != kStopping; };
  const auto waitSlice = [&](int ms) {
    std::unique_lock lock(mutex_);
    return stopped_.wait_for(lock, std::chrono::milliseconds(ms), hasStopped);
  };
  if (processMessages) {
    return WaitPumping(pump_, timeoutMs > 0 ? timeoutMs : kNoTimeLimit, waitSlice);
  }
  std::unique_lock lock(mutex_);
  if (timeoutMs <= 0) {
    stopped_.wait(lock, hasStopped);
    return true;
  }
  return stopped_.wait_for(lock, std::chrono::milliseconds(timeoutMs), hasStopped);
}

void WorkerPool::PauseWork() {
  // Under the lock so that it cannot close the gate a shutdown just opened.
  std::lock_guard lock(mutex_);
  if (state_.load() == kRunning) runGate_.Reset();
}

void WorkerPool::ResumeWork() {
  if (state_.load() == kRunning) runGate_.Set();
}

bool WorkerPool::WaitUntilResumed(int timeoutMs) {
  return state_.load() == kRunning && runGate_.Wait(timeoutMs);
}

bool WorkerPool::Enqueue(const WorkItem& item) {
  {
    std::lock_guard lock(mutex_);
    if (state_.load() != kRunning || !queueOpen_) return false;
    queuedItems_.fetch_add(1);
    try {
      queue_.push_back(item);
    } catch (...) {
      queuedItems_.fetch_sub(1);
      return false;
    }
  }
  queueChanged_.notify_one();
  if (ShouldGrow()) wakeEvent_.Set();
  return true;
}

bool WorkerPool::WaitItemDone(int timeoutMs, bool processMessages) {
  if (state_.load() != kRunning) return false;
  if (!processMessages) return itemDoneEvent_.Wait(timeoutMs);
  return WaitPumping(pump_, timeoutMs, [this](int ms) { return itemDoneEvent_.Wait(ms); });
}

void WorkerPool::SignalItemDone() {
  if (state_.load() == kRunning) itemDoneEvent_.Set();
}

int WorkerPool::IdleThreads() const {
  return liveThreads_.load() - busyItems_.load();
}

bool WorkerPool::IsIdle() const {
  // Queued first: a worker counts an item busy before it leaves the queued
  // count, so in this order an item on its way is never missed.
  return queuedItems_.load() == 0 && busyItems_.load() == 0;
}

void WorkerPool::SetMaxThreads(int n) {
  if (state_.load() != kRunning) return;
  maxThreads_ = std::max(n, 1);
  if (ShouldGrow()) wakeEvent_.Set();
}

void WorkerPool::SetIdleTimeout(int ms) {
  if (state_.load() == kRunning) idleTimeoutMs_ = std::max(ms, kMinIdleTimeoutMs);
}

void WorkerPool::SetStackSize(int bytes) {
  if (state_.load() == kRunning) stackSize_ = SettledStackSize(bytes, 8192);
}

void WorkerPool::SetMessagePump(std::function<void()> pump) {
  pump_ = std::move(pump);
}

void WorkerPool::WorkerLoop(bool grown) {
  liveThreads_.fetch_add(1);
  startingThreads_.fetch_sub(1);
  if (state_.load() != kStopping) threadEvent_.Set();
  for (;;) {
    // Read anew each time: SetIdleTimeout applies from the next wait.
    const int waitMs = grown ? idleTimeoutMs_.load() : kNoTimeLimit;
    const std::optional<WorkItem> item = TakeItem(waitMs);
    runGate_.Wait(kNoTimeLimit);
    if (!item || !accepting_.load()) break;
    busyItems_.fetch_add(1);
    queuedItems_.fetch_sub(1);
    item->run(*item);
    busyItems_.fetch_sub(1);
    itemDoneEvent_.Set();
  }
  liveThreads_.fetch_sub(1);
}

void WorkerPool::GrowerLoop() {
  wakeEvent_.Wait(kNoTimeLimit);
  int failures = 0;
  while (state_.load() == kRunning) {
    if (ShouldGrow()) {
      JoinWorkers(true);
      if (LaunchWorker(true)) {
        failures = 0;
        // Let the new worker count itself before the next decision.
        threadEvent_.Wait(liveThreads_.load() * 2 + 1000);
      } else if (++failures == kLaunchAttempts) {
        maxThreads_ = liveThreads_.load();
        failures = 0;
      }
    } else {
      wakeEvent_.Wait(kNoTimeLimit);
    }
    runGate_.Wait(kNoTimeLimit);  // no growth while paused
  }
}

bool WorkerPool::ShouldGrow() const {
  // Threads still starting count as there, so the limit is never overshot;
  // read before liveThreads_, which a starting thread joins first, so none
  // is missed. Otherwise read without a lock: a stale view at worst delays
  // growth or adds one worker within the limit.
  const int starting = startingThreads_.load();
  const int threads = liveThreads_.load() + starting;
  return threads < maxThreads_.load() && busyItems_.load() + queuedItems_.load() > threads;
}

std::optional<WorkerPool::WorkItem> WorkerPool::TakeItem(int timeoutMs) {
  std::unique_lock lock(mutex_);
  // Nothing is queued once the pool is stopping, so an empty queue then means
  // this worker is done.
  const auto ready = [this] {
    return !queue_.empty() || !queueOpen_ || state_.load() == kStopping;
  };
  if (timeoutMs < 0) {
    queueChanged_.wait(lock, ready);
  } else if (!queueChanged_.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready)) {
    return std::nullopt;
  }
  if (!queueOpen_ || queue_.empty()) return std::nullopt;
  const WorkItem item = queue_.front();
  queue_.pop_front();
  return item;
}

bool WorkerPool::LaunchWorker(bool grown) {
  std::lock_guard lock(threadsMutex_);
  // No thread joins a run that is stopping, so the last worker to retire is
  // the last of its run.
  if (grown && state_.load() != kRunning) return false;
  ThreadSlot& slot = workers_.emplace_back();
  slot.thread = std::make_unique<LaunchedThread>([this, &slot, grown] {
    WorkerLoop(grown);
    if (RetireWorker(slot)) CloseRun();
  });
  startingThreads_.fetch_add(1);
  if (!slot.thread->Launch(stackSize_.load())) {
    startingThreads_.fetch_sub(1);
    workers_.pop_back();
    return false;
  }
  ++activeWorkers_;
  return true;
}

bool WorkerPool::RetireWorker(ThreadSlot& slot) {
  std::lock_guard lock(threadsMutex_);
  slot.ended = true;
  return --activeWorkers_ == 0;
}

void WorkerPool::CloseRun() {
  std::lock_guard lock(mutex_);
  queueOpen_ = false;
  queue_.clear();  // what a discarding shutdown left behind never runs
  accepting_ = false;
  liveThreads_ = 0;
  busyItems_ = 0;
  queuedItems_ = 0;
  // A Start that failed sets its own state once it has collected its threads.
  download::PoolState expected = kStopping;
  state_.compare_exchange_strong(expected, kStopped);
  stopped_.notify_all();
}

void WorkerPool::CloseQueue() {
  {
    std::lock_guard lock(mutex_);
    queueOpen_ = false;
    queue_.clear();
  }
  queueChanged_.notify_all();
}

void WorkerPool::JoinGrower() {
  if (!grower_) return;
  grower_->Join();
  grower_.reset();
}

void WorkerPool::JoinWorkers(bool endedOnly) {
  std::list<ThreadSlot> leaving;
  {
    std::lock_guard lock(threadsMutex_);
    if (!endedOnly) {
      leaving.splice(leaving.end(), workers_);
    } else {
      for (auto it = workers_.begin(); it != workers_.end();) {
        const auto next = std::next(it);
        if (it->ended) leaving.splice(leaving.end(), workers_, it);
        it = next;
      }
    }
  }
  // Joined without the lock: a worker still running needs it to retire.
  for (ThreadSlot& slot : leaving) slot.thread->Join();
}

void WorkerPool::Pump() {
  if (pump_) pump_();
}

}  // namespace download
