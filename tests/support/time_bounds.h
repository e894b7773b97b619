#pragma once
// Time bounds for tests on a machine that may be busy with other work. A
// bound that normal work must stay within is a generous multiple of how
// long that same work took just before, in the same run, and never below a
// floor; never a figure that only an idle machine keeps to.

#include <algorithm>
#include <chrono>

namespace testsupport {

// How long the slowest of `runs` runs of `work` took.
template <typename Work>
std::chrono::milliseconds SlowestOf(int runs, Work work) {
  std::chrono::steady_clock::duration slowest{};
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    work();
    slowest = std::max(slowest, std::chrono::steady_clock::now() - start);
  }
  return std::chrono::ceil<std::chrono::milliseconds>(slowest);
}

// `factor` times `took`, and at least `floor`.
inline std::chrono::milliseconds Generous(std::chrono::milliseconds took,
                                          std::chrono::milliseconds floor, int factor = 20) {
  return std::max(floor, took * factor);
}

}  // namespace testsupport
