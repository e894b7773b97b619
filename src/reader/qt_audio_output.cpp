/*
 * Plays mono 16-bit samples on the default device through a QAudioSink in push mode. Open creates
 * and starts the sink with a short buffer, and Write pushes bytes into the QIODevice that start
 * returns. FreeSamples and PlayedSamples convert bytes and microseconds into samples. Open first
 * calls Close, so each stream's played count begins at zero, while the volume carries over from
 * one stream to the next.
 */
#include "reader/qt_audio_output.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QIODevice>
#include <QMediaDevices>
#include <algorithm>

namespace reader {
namespace {

// About a fifth of a second: short, so a pause or a stop is heard at once
// and the highlighted word stays with the voice.
constexpr int kBufferMilliseconds = 200;

class DesktopAudioOutput final : public AudioOutput {
 public:
  ~DesktopAudioOutput() override { Close(); }

  bool Open(int sampleRate) override {
    Close();
    const QAudioDevice device = QMediaDevices::defaultAudioOutput();
    if (device.isNull()) return false;
    QAudioFormat format;
    format.setSampleRate(sampleRate);
    format.setChannelCount(1);
    format.setSampleFormat(QAudioFormat::Int16);
    if (!device.isFormatSupported(format)) return false;
    sink_ = std::make_unique<QAudioSink>(device, format);
    // The buffer is sized in bytes at two per mono sample: 22050 Hz gives 22050 × 2 × 200 / 1000 =
    // 8820 bytes, or 4410 samples.
    sink_->setBufferSize(static_cast<qsizetype>(sampleRate) * 2 * kBufferMilliseconds / 1000);
    sink_->setVolume(volume_);
    sampleRate_ = sampleRate;
    stream_ = sink_->start();
    // Only a sink that fails to start sets failed_; a missing device or an unsupported format
    // returns false without setting it.
    if (!stream_ || sink_->error() != QAudio::NoError) {
      Close();
      failed_ = true;
      return false;
    }
    failed_ = false;
    return true;
  }

  std::size_t FreeSamples() const override {
    return sink_ && stream_
               ? static_cast<std::size_t>(std::max<qsizetype>(sink_->bytesFree(), 0)) / 2
               : 0;
  }

  void Write(const std::int16_t* samples, std::size_t count) override {
    if (!stream_) return;
    stream_->write(reinterpret_cast<const char*>(samples), static_cast<qint64>(count * 2));
  }

  std::uint64_t PlayedSamples() const override {
    if (!sink_) return 0;
    // Microseconds are converted to samples: one second, 1,000,000 µs, at 22050 Hz gives 22050.
    return static_cast<std::uint64_t>(sink_->processedUSecs()) *
           static_cast<std::uint64_t>(sampleRate_) / 1'000'000;
  }

  void Suspend() override {
    if (sink_) sink_->suspend();
  }
  void Resume() override {
    if (sink_) sink_->resume();
  }
  void SetVolume(double volume) override {
    volume_ = volume;
    if (sink_) sink_->setVolume(volume);
  }

  void Close() override {
    if (sink_) {
      sink_->stop();
      sink_.reset();
    }
    stream_ = nullptr;
  }

  bool Failed() const override {
    return failed_ ||
           (sink_ && sink_->error() != QAudio::NoError && sink_->error() != QAudio::UnderrunError);
  }

 private:
  std::unique_ptr<QAudioSink> sink_;
  QIODevice* stream_ = nullptr;  // owned by sink_
  int sampleRate_ = 22050;
  double volume_ = 1.0;
  bool failed_ = false;
};

}  // namespace

std::unique_ptr<AudioOutput> MakeDesktopAudioOutput() {
  return std::make_unique<DesktopAudioOutput>();
}

}  // namespace reader
