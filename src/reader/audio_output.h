#pragma once
// Where speech goes to be heard: mono 16-bit samples written in, and the
// count of samples played so far read back, which is what the highlighted
// word follows. The program plays through the desktop's audio (Qt
// Multimedia); tests hand in an output whose clock they drive. One thread
// (the one that speaks) uses an output.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace reader {

class AudioOutput {
 public:
  virtual ~AudioOutput() = default;

  // Starts a new stream at `sampleRate`, anything earlier dropped; false
  // when no device can play it.
  virtual bool Open(int sampleRate) = 0;
  // Samples it takes now without waiting.
  virtual std::size_t FreeSamples() const = 0;
  virtual void Write(const std::int16_t* samples, std::size_t count) = 0;
  // Samples of the stream played so far.
  virtual std::uint64_t PlayedSamples() const = 0;
  virtual void Suspend() = 0;
  virtual void Resume() = 0;
  virtual void SetVolume(double volume) = 0;  // 0 to 1
  // Stops at once; what is buffered is dropped.
  virtual void Close() = 0;
  // The device went away or refused the stream.
  virtual bool Failed() const = 0;
};

using AudioOutputFactory = std::function<std::unique_ptr<AudioOutput>()>;

}  // namespace reader
