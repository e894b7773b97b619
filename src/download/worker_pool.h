#pragma once
// The worker pool that runs the chapter downloads side by side: a first-in,
// first-out queue of work items, a set of worker threads that take them, a
// grower thread that adds workers while items pile up, a pause gate, counters
// and four ways of shutting down.
//
// Threads: Start, Shutdown, SetMessagePump and the destructor belong to the
// owning thread (the GUI thread in the program). Submit, SubmitAddress, the
// queries, PauseWork/ResumeWork, the waits, SignalItemDone and the setters
// may be called from any thread, work items included. A work item must not
// call Shutdown in a waiting mode or destroy the pool: it would wait for
// itself.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>

namespace download {

// A work item is a plain routine and two numbers; `context` is passed through
// untouched, so a caller can hand in its job object.
using WorkRoutine = void (*)(void* context, std::int32_t value1, std::int32_t value2);

// Timeout value for waits without limit.
inline constexpr int kNoTimeLimit = -1;

class WorkerPool {
 public:
  // PoolState() values.
  static constexpr int kStopped = 0;
  static constexpr int kRunning = 1;
  static constexpr int kStarting = 2;
  static constexpr int kStopping = 3;

  // Shutdown modes. Discarding drops every item not yet started; draining
  // runs every item queued before the shutdown. Other values count as
  // kDiscardAndWait.
  static constexpr int kDiscardAndWait = 0;
  static constexpr int kDrainAndWait = 1;
  static constexpr int kDiscard = 2;
  static constexpr int kDrain = 3;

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
  bool Shutdown(int mode = kDiscardAndWait, int timeoutMs = 0, bool processMessages = false);

  // Running pool only. While paused no item starts; a worker that already
  // took one holds it until ResumeWork.
  void PauseWork();
  void ResumeWork();
  bool WaitUntilResumed(int timeoutMs = kNoTimeLimit);

  // Queues an item; false when the pool is not running or routine is missing.
  bool Submit(WorkRoutine routine, void* context, std::int32_t value1 = 0, std::int32_t value2 = 0);
  bool SubmitAddress(std::uintptr_t address, void* context, std::int32_t value1 = 0,
                     std::int32_t value2 = 0);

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
  int PoolState() const { return state_.load(); }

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
  // Auto-reset: a Set wakes one waiter and is used up by it. Manual-reset:
  // stays set, waking every waiter, until Reset.
  class Event {
   public:
    Event(bool manualReset, bool signalled);
    void Set();
    void Reset();
    // True when signalled within `timeoutMs` (kNoTimeLimit: no limit).
    bool Wait(int timeoutMs);

   private:
    const bool manualReset_;
    std::mutex mutex_;  // guards signalled_
    std::condition_variable changed_;
    bool signalled_;
  };

  struct WorkItem {
    WorkRoutine routine;
    void* context;
    std::int32_t value1;
    std::int32_t value2;
  };

  struct ThreadSlot;  // one thread we started and must join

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

  std::atomic<int> state_{kStopped};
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
  std::unique_ptr<ThreadSlot> grower_;

  std::function<void()> pump_;  // owning thread only
};

}  // namespace download
