// Reading aloud a 10,000-character chapter through the desktop's audio (a
// PulseAudio null sink is enough): the time from the read-aloud request to
// the first sample reaching the sink, and how far the highlighted
// character is from the sound being played when it is highlighted, at rate
// 0 and +10. Run it with a sound server, e.g. scripts/with-null-sink.sh.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <vector>

#include "reader/qt_audio_output.h"
#include "reader/speech_synth.h"
#include "reader/speech_voice.h"

namespace {

// The desktop's output, with the moments that matter noted down.
class TimedOutput : public reader::AudioOutput {
 public:
  TimedOutput(std::unique_ptr<reader::AudioOutput> inner, QElapsedTimer& clock)
      : inner_(std::move(inner)), clock_(clock) {}
  bool Open(int rate) override { return inner_->Open(rate); }
  std::size_t FreeSamples() const override { return inner_->FreeSamples(); }
  void Write(const std::int16_t* samples, std::size_t count) override {
    if (firstWriteMs < 0 && count > 0) firstWriteMs = clock_.nsecsElapsed() / 1e6;
    inner_->Write(samples, count);
  }
  std::uint64_t PlayedSamples() const override {
    const std::uint64_t played = inner_->PlayedSamples();
    if (firstPlayedMs < 0 && played > 0) firstPlayedMs = clock_.nsecsElapsed() / 1e6;
    return played;
  }
  void Suspend() override { inner_->Suspend(); }
  void Resume() override { inner_->Resume(); }
  void SetVolume(double v) override { inner_->SetVolume(v); }
  void Close() override { inner_->Close(); }
  bool Failed() const override { return inner_->Failed(); }

  double firstWriteMs = -1;
  mutable double firstPlayedMs = -1;
  const reader::AudioOutput& inner() const { return *inner_; }

 private:
  std::unique_ptr<reader::AudioOutput> inner_;
  QElapsedTimer& clock_;
};

// Where each character's sound starts, from the same synthesis.
std::map<int, std::uint64_t> MarkSamples(const std::string& text, int rate) {
  reader::SpeechSynth synth;
  synth.Start(text, 0,
              {synth.Voices().empty() ? "" : synth.Voices()[0].identifier,
               reader::SpeechVoice::WordsPerMinute(rate)});
  std::map<int, std::uint64_t> marks;
  for (;;) {
    reader::SpeechSynth::Chunk chunk = synth.Take(1 << 20);
    for (const reader::WordMark& m : chunk.marks) marks.emplace(m.position, m.sample);
    if (chunk.finished) break;
  }
  return marks;
}

void Measure(const std::string& text, int rate, double seconds) {
  QElapsedTimer clock;
  TimedOutput* output = nullptr;
  reader::SpeechVoice voice(
      [&] {
        auto made = std::make_unique<TimedOutput>(reader::MakeDesktopAudioOutput(), clock);
        output = made.get();
        return made;
      },
      [] { QCoreApplication::processEvents(QEventLoop::AllEvents, 5); });
  voice.SetRate(rate);
  const std::map<int, std::uint64_t> marks = MarkSamples(text, rate);
  std::vector<double> drifts;
  int sampleRate = 22050;
  clock.start();
  // Stops after `seconds`: the drift does not grow with the length read.
  voice.Speak(
      text,
      [&](bool finished, int position, int) {
        if (finished || !output) return;
        const auto mark = marks.find(position);
        if (mark == marks.end()) return;
        const double played = static_cast<double>(output->inner().PlayedSamples());
        drifts.push_back((played - static_cast<double>(mark->second)) * 1000.0 / sampleRate);
        if (clock.elapsed() > seconds * 1000) voice.Stop();
      },
      true);
  if (!output || output->firstWriteMs < 0) {
    std::printf("rate %+d: no audio device (start a sound server)\n", rate);
    return;
  }
  std::sort(drifts.begin(), drifts.end());
  const auto at = [&](double q) {
    return drifts.empty() ? 0.0 : drifts[static_cast<std::size_t>(q * (drifts.size() - 1))];
  };
  const double charMs = marks.size() > 1 ? static_cast<double>(std::prev(marks.end())->second) *
                                               1000.0 / sampleRate / (marks.size() - 1)
                                         : 0;
  std::printf(
      "rate %+3d: first sample written %.1f ms, first played %.1f ms after the request; "
      "%zu characters highlighted, drift median %.1f ms, 95%% %.1f ms, max %.1f ms "
      "(a character lasts %.0f ms)\n",
      rate, output->firstWriteMs, output->firstPlayedMs, drifts.size(), at(0.5), at(0.95),
      drifts.empty() ? 0.0 : drifts.back(), charMs);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  std::string chapter;
  const std::string sentence = "少年走出山门，回望故乡的星河，心中默念师父的嘱托。";
  while (chapter.size() < 10000 * 3) chapter += sentence;
  std::printf("chapter: %zu bytes, about 10,000 characters\n", chapter.size());
  Measure(chapter, 0, 20);
  Measure(chapter, 10, 20);
  return 0;
}
