#pragma once
// A waitable event as the worker pool uses it: auto-reset (a Set wakes one
// waiter and is used up by it) or manual-reset (stays set, waking every
// waiter, until Reset). Every call is safe from any thread.

#include <condition_variable>
#include <mutex>

namespace download {

// Timeout value for waits without limit.
inline constexpr int kNoTimeLimit = -1;

class Event {
 public:
  Event(bool manualReset, bool signalled);
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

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

}  // namespace download
