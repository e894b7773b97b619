#pragma once
// Waiting in tests for something another thread does.

#include <chrono>
#include <thread>

namespace testsupport {

// Polls until `condition` holds or `deadline` passes (a generous one: the
// machine may be busy); false when it never held.
template <typename Condition>
bool WaitFor(Condition condition, std::chrono::milliseconds deadline = std::chrono::seconds(10)) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace testsupport
