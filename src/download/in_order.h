#pragma once
// Work on items 1..count done on a few threads and handed on in order on the
// calling thread: a merge reads, checks and packs chapters on every core
// while one thread writes the book. No item is prepared more than a small
// window ahead of the one being handed on, so memory stays flat however long
// the list.

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

namespace download {

// Runs prepare(k) for k = 1..count on up to `threads` helper threads (none:
// on this thread) and take(k, result) for each k in order on this thread.
// prepare must be safe to run on several threads at once. A take that
// returns false stops the run: later items are not handed on, and those not
// yet prepared are not prepared. Returns whether every take returned true.
template <typename Result, typename Prepare, typename Take>
bool PrepareInOrder(int count, int threads, Prepare prepare, Take take) {
  if (count <= 0) return true;
  threads = std::clamp(threads, 0, count);
  const int window = std::max(8, 4 * threads);
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::optional<Result>> ready(static_cast<std::size_t>(window));
  const auto slot = [&](int k) -> std::optional<Result>& {
    return ready[static_cast<std::size_t>(k % window)];
  };
  int next = 1;   // the next item a helper takes up
  int taken = 0;  // the items handed on so far
  bool stop = false;
  const auto helper = [&] {
    std::unique_lock lock(mutex);
    for (;;) {
      changed.wait(lock, [&] { return stop || next > count || next <= taken + window; });
      if (stop || next > count) return;
      const int k = next++;
      lock.unlock();
      Result result = prepare(k);
      lock.lock();
      slot(k).emplace(std::move(result));
      changed.notify_all();
    }
  };
  std::vector<std::thread> helpers;
  try {
    for (int i = 0; i < threads; ++i) helpers.emplace_back(helper);
  } catch (const std::system_error&) {
    // Fewer helpers (or none: this thread prepares each item itself).
  }

  bool good = true;
  for (int k = 1; good && k <= count; ++k) {
    std::optional<Result> result;
    if (helpers.empty()) {
      result.emplace(prepare(k));
    } else {
      std::unique_lock lock(mutex);
      changed.wait(lock, [&] { return slot(k).has_value(); });
      result = std::move(slot(k));
      slot(k).reset();
      taken = k;
      changed.notify_all();
    }
    good = take(k, std::move(*result));
  }
  {
    std::lock_guard lock(mutex);
    stop = true;
  }
  changed.notify_all();
  for (std::thread& thread : helpers) thread.join();
  return good;
}

// The helper threads for work that keeps every core busy.
inline int HelperThreads() {
  return static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 8u));
}

}  // namespace download
