#pragma once
// The worker pool that runs the chapter downloads side by side: a first-in,
// first-out queue of work items, a set of worker threads that take them, a
// grower thread that adds workers while items pile up, a pause gate, counters
// and four ways of shutting down.
//
// Threads: Start, Shutdown, SetMessagePump and the destructor belong to the
// owning thread (the GUI thread in the program). Submit, the queries, PauseWork/ResumeWork, the
// waits, SignalItemDone and the setters may be called from any thread, work items included. A work
// item must not call Shutdown in a waiting mode or destroy the pool: it would wait for itself.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>

#include "download/event.h"

namespace download {

class LaunchedThread;

enum class PoolState { kStopped = 0, kRunning = 1, kStarting = 2, kStopping = 3 };

// Discarding drops every item not yet started; draining runs every item
// queued before the shutdown. The waiting modes return once every worker has
// ended. A value outside these four counts as kDiscardAndWait.
enum class ShutdownMode { kDiscardAndWait = 0, kDrainAndWait = 1, kDiscard = 2, kDrain = 3 };

// A work item's routine: its context and two numbers.
template <typename Context>
using WorkRoutine = void (*)(Context& context, std::int32_t value1, std::int32_t value2);

class WorkerPool {
 public:
  WorkerPool();
  // Shuts down with kDiscard and then waits for every thread to end: the
  // threads use this object, so none may outlive it. An item that never
  // returns therefore blocks the destructor; that is deliberate.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Starts `initialThreads` workers (below 1: one) and the grower; growth is
  // allowed up to max(maxThreads, initial). Grown workers end after
  // `idleTimeoutMs` (at least 100) without an item. A non-zero `stackSize`
  // (below 8192: 8192; else rounded down to a multiple of 4096) is used for
  // the workers' stacks. Returns false, changing nothing, unless the pool was
  // stopped; false too when no worker could be started.
  bool Start(int initialThreads = 5, int maxThreads = 0, int idleTimeoutMs = 10000,
             bool processMessages = false, int stackSize = 0);
  // Stops a running pool. Waiting modes return once every worker has ended,
  // or false when `timeoutMs` (> 0) passed first; the pool still stops.
  // True at once on a stopped pool; false while starting or stopping.
  bool Shutdown(ShutdownMode mode = ShutdownMode::kDiscardAndWait, int timeoutMs = 0,
                bool processMessages = false);

  // Running pool only. While paused no item starts; a worker that already
  // took one holds it until ResumeWork.
  void PauseWork();
  void ResumeWork();
  bool WaitUntilResumed(int timeoutMs = kNoTimeLimit);

  // Queues `routine(context, value1, value2)`; `context` must outlive the
  // item. False when the pool is not running or `routine` is null. Nothing
  // is allocated per item beyond its place in the queue.
  template <typename Context>
  bool Submit(std::type_identity_t<WorkRoutine<Context>> routine, Context& context,
              std::int32_t value1 = 0, std::int32_t value2 = 0) {
    static_assert(!std::is_const_v<Context>, "a work item may change its context");
    if (routine == nullptr) return false;
    WorkItem item{&RunRoutine<Context>, {}, &context, value1, value2};
    static_assert(sizeof routine <= sizeof item.routine);
    std::memcpy(item.routine, &routine, sizeof routine);
    return Enqueue(item);
  }

  // Running pool only: true when an item finished (or SignalItemDone was
  // called) within the time.
  bool WaitItemDone(int timeoutMs = kNoTimeLimit, bool processMessages = false);
  void SignalItemDone();

  // Read without a lock, in every state. A stopped pool has no threads and
  // no items and is idle.
  int IdleThreads() const;
  int BusyItems() const { return busyItems_.load(); }
  int QueuedItems() const { return queuedItems_.load(); }
  int LiveThreads() const { return liveThreads_.load(); }
  int MaxThreads() const { return maxThreads_.load(); }
  bool IsIdle() const;
  download::PoolState PoolState() const { return state_.load(); }

  // Running pool only. At least 1 thread; at least 100 ms, from each grown
  // worker's next wait; 0, or at least 8192 rounded down to a multiple of
  // 8192, for threads started later.
  void SetMaxThreads(int n);
  void SetIdleTimeout(int ms);
  void SetStackSize(int bytes);

  // Called between waits by the operations asked to process messages; the
  // window layer hands in one that processes its pending events.
  void SetMessagePump(std::function<void()> pump);

 private:
  // An item in the queue: the routine's bytes with the one function that
  // knows their type, so the queue holds every kind of routine without a
  // cast between function types.
  struct WorkItem {
    void (*run)(const WorkItem& item);
    unsigned char routine[sizeof(void (*)())];
    void* context;
    std::int32_t value1;
    std::int32_t value2;
  };

  template <typename Context>
  static void RunRoutine(const WorkItem& item) {
    WorkRoutine<Context> routine;
    std::memcpy(&routine, item.routine, sizeof routine);
    routine(*static_cast<Context*>(item.context), item.value1, item.value2);
  }

  // One thread we started and must join.
  struct ThreadSlot {
    std::unique_ptr<LaunchedThread> thread;
    bool ended = false;  // guarded by threadsMutex_ (workers only)
  };

  bool Enqueue(const WorkItem& item);
  void WorkerLoop(bool grown);
  void GrowerLoop();
  bool ShouldGrow() const;
  // Blocks for the next item; empty on time-out, when the queue is closed,
  // or when the pool is stopping and nothing is left.
  std::optional<WorkItem> TakeItem(int timeoutMs);
  bool LaunchWorker(bool grown);
  // Marks a worker's thread as ended; true for the last worker of the run.
  bool RetireWorker(ThreadSlot& slot);
  // The last worker's clean-up: drops what is left and stops the pool.
  void CloseRun();
  void CloseQueue();
  void JoinGrower();
  void JoinWorkers(bool endedOnly);
  void Pump();

  // No lock is held while an item runs. mutex_ may be held while an Event is
  // set or reset, never the other way round; threadsMutex_ is never held
  // together with mutex_.
  //
  // mutex_ guards queue_ and queueOpen_, and the state changes that must be seen
  // together with them: running to stopping and stopping to stopped.
  std::mutex mutex_;
  std::condition_variable queueChanged_;
  std::condition_variable stopped_;
  std::deque<WorkItem> queue_;
  bool queueOpen_ = false;

  std::atomic<download::PoolState> state_{download::PoolState::kStopped};
  std::atomic<bool> accepting_{false};
  std::atomic<int> liveThreads_{0};
  std::atomic<int> startingThreads_{0};  // launched, not yet in liveThreads_
  std::atomic<int> busyItems_{0};
  std::atomic<int> queuedItems_{0};
  std::atomic<int> maxThreads_{0};
  std::atomic<int> idleTimeoutMs_{0};
  std::atomic<int> stackSize_{0};

  Event wakeEvent_{false, false};      // wakes the grower
  Event threadEvent_{false, false};    // a worker has started
  Event itemDoneEvent_{false, false};  // an item has finished
  Event runGate_{true, true};          // open while not paused

  // Guards workers_, every slot's `ended` and activeWorkers_.
  std::mutex threadsMutex_;
  std::list<ThreadSlot> workers_;
  // Workers started and not yet ended. Unlike liveThreads_ it counts a
  // thread from its creation, so the last worker is known for certain.
  int activeWorkers_ = 0;
  // Touched only by Start, Shutdown and the destructor.
  std::unique_ptr<LaunchedThread> grower_;

  std::function<void()> pump_;  // owning thread only
};

}  // namespace download
