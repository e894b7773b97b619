/*
 * A mutex-guarded flag with a condition variable. Set raises the flag and wakes waiters. Wait
 * blocks until the flag is up and, in auto-reset mode, lowers it again on return, so one Set
 * releases one waiter.
 */
#include "download/event.h"

#include <chrono>

namespace download {

Event::Event(bool manualReset, bool signalled) : manualReset_(manualReset), signalled_(signalled) {}

void Event::Set() {
  std::lock_guard lock(mutex_);
  signalled_ = true;
  if (manualReset_) {
    changed_.notify_all();
  } else {
    changed_.notify_one();
  }
}

void Event::Reset() {
  std::lock_guard lock(mutex_);
  signalled_ = false;
}

bool Event::Wait(int timeoutMs) {
  std::unique_lock lock(mutex_);
  const auto isSet = [this] { return signalled_; };
  if (timeoutMs < 0) {
    changed_.wait(lock, isSet);
  } else if (!changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), isSet)) {
    return false;
  }
  if (!manualReset_) signalled_ = false;
  return true;
}

}  // namespace download
