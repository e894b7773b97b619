#pragma once
// An audio output for tests: it plays as fast as the test's clock says and
// holds a fifth of a second, and its state stays readable after the voice
// dropped it.

#include <algorithm>
#include <cstdint>

#include "reader/audio_output.h"

namespace testsupport {

// Plays as fast as the test's clock says; holds a fifth of a second.
class ClockedOutput : public reader::AudioOutput {
 public:
  struct State {
    bool deviceMissing = false;
    int sampleRate = 0;
    std::uint64_t written = 0;
    std::uint64_t played = 0;
    bool suspended = false;
    double volume = 1;
    int opened = 0;
  };
  explicit ClockedOutput(State& state) : s_(state) {}

  bool Open(int sampleRate) override {
    if (s_.deviceMissing) return false;
    s_.sampleRate = sampleRate;
    s_.written = s_.played = 0;
    s_.suspended = false;
    ++s_.opened;
    return true;
  }
  std::size_t FreeSamples() const override {
    const std::uint64_t capacity = static_cast<std::uint64_t>(s_.sampleRate) / 5;
    const std::uint64_t buffered = s_.written - s_.played;
    return buffered >= capacity ? 0 : static_cast<std::size_t>(capacity - buffered);
  }
  void Write(const std::int16_t*, std::size_t count) override { s_.written += count; }
  std::uint64_t PlayedSamples() const override { return s_.played; }
  void Suspend() override { s_.suspended = true; }
  void Resume() override { s_.suspended = false; }
  void SetVolume(double volume) override { s_.volume = volume; }
  void Close() override { s_.written = s_.played = 0; }
  bool Failed() const override { return false; }

  // Plays up to `ms` milliseconds of what was written, unless suspended;
  // the samples played.
  static std::uint64_t Advance(State& s, int ms) {
    if (s.suspended) return 0;
    const std::uint64_t step = static_cast<std::uint64_t>(s.sampleRate) * ms / 1000;
    const std::uint64_t before = s.played;
    s.played = std::min(s.written, s.played + step);
    return s.played - before;
  }

 private:
  State& s_;
};

}  // namespace testsupport
