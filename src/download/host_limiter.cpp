/*
 * Keeps a window and an in-flight count for each host under one mutex. Acquire waits on changed_
 * until the host is neither paused nor full. Release shrinks or grows the window, sets pauses and
 * then wakes the waiters. Cancel wakes all of them so they return false.
 */
#include "download/host_limiter.h"

#include <algorithm>

namespace download {

HostLimiter::HostLimiter(Settings settings) : settings_(settings) {}

void HostLimiter::Reset(Settings settings) {
  std::lock_guard lock(mutex_);
  settings_ = settings;
  hosts_.clear();
  cancelled_ = false;
}

// The caller holds mutex_. A host seen for the first time starts at the full thread count, and at
// least at one.
HostLimiter::Host& HostLimiter::HostOf(const std::string& host) {
  const auto [it, added] = hosts_.try_emplace(host);
  if (added) {
    it->second.window = std::max(1, settings_.maxInFlight);
    it->second.lastChange = Clock::now();
  }
  return it->second;
}

bool HostLimiter::Acquire(const std::string& host) {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (cancelled_) return false;
    Host& state = HostOf(host);
    // A paused host waits until its pause ends, and then the loop checks again. Any wake rereads
    // both cancellation and the host's state.
    if (const Clock::time_point until = state.pausedUntil; Clock::now() < until) {
      changed_.wait_until(lock, until);
    } else if (state.inFlight < state.window) {
      ++state.inFlight;
      return true;
    } else {
      changed_.wait(lock);
    }
  }
}

void HostLimiter::Release(const std::string& host, Answer answer,
                          std::optional<Clock::duration> retryAfter) {
  {
    std::lock_guard lock(mutex_);
    Host& state = HostOf(host);
    state.inFlight = std::max(0, state.inFlight - 1);
    const auto now = Clock::now();
    if (answer == Answer::kRefused) {
      state.window = std::max(1, state.window - 1);
      state.lastChange = now;
      if (retryAfter) {
        // A Retry-After of 300 s with longestPause at 120 s gives a 120 s pause. Taking the max
        // keeps a longer pause that is already set.
        const auto pause = std::clamp<Clock::duration>(*retryAfter, Clock::duration::zero(),
                                                       settings_.longestPause);
        state.pausedUntil = std::max(state.pausedUntil, now + pause);
      }
    } else if (answer == Answer::kGood && state.window < settings_.maxInFlight &&
               now - state.lastChange >= settings_.probeInterval) {
      ++state.window;
      state.lastChange = now;
    }
  }
  // Every waiter is woken, since a freed slot or a wider window may let several of them start.
  changed_.notify_all();
}

void HostLimiter::Cancel() {
  {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
  }
  changed_.notify_all();
}

int HostLimiter::Window(const std::string& host) const {
  std::lock_guard lock(mutex_);
  const auto it = hosts_.find(host);
  return it == hosts_.end() ? std::max(1, settings_.maxInFlight) : it->second.window;
}

}  // namespace download
