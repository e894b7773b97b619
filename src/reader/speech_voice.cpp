#include "reader/speech_voice.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <cmath>

#include "reader/qt_audio_output.h"

namespace reader {
namespace {

// How long one turn of Speak's wait runs the window's events: short, so the
// highlighted word keeps up with the voice.
constexpr int kSliceMilliseconds = 15;
// A device that plays nothing for this long, while not paused, is taken
// for gone.
constexpr auto kStallLimit = std::chrono::seconds(3);
// How often the output is fed whatever loop the thread runs: well inside
// the output's fifth of a second.
constexpr int kFeedMilliseconds = 10;

void RunEventsBriefly() {
  QEventLoop loop;
  QTimer::singleShot(kSliceMilliseconds, &loop, &QEventLoop::quit);
  loop.exec();
}

}  // namespace

SpeechVoice::SpeechVoice() : SpeechVoice(MakeDesktopAudioOutput, RunEventsBriefly) {}

SpeechVoice::SpeechVoice(AudioOutputFactory makeOutput, Pump pump)
    : synth_(std::make_unique<SpeechSynth>()),
      makeOutput_(std::move(makeOutput)),
      pump_(std::move(pump)),
      feeder_(std::make_unique<QTimer>()) {
  feeder_->setInterval(kFeedMilliseconds);
  feeder_->callOnTimeout([this] { Poll(); });
}

SpeechVoice::~SpeechVoice() {
  EndAll();
}

int SpeechVoice::WordsPerMinute(int rate) {
  rate = std::clamp(rate, kMinRate, kMaxRate);
  // Faster: up to three times the normal 175 (espeak-ng speeds its sound up
  // past 450). Slower: down to its slowest, 80, at the slider's left end
  // (-9), so that each of the slider's positions is a speed of its own.
  const double wpm =
      rate >= 0 ? kNormalWordsPerMinute * std::pow(3.0, rate / 10.0)
                : kNormalWordsPerMinute *
                      std::pow(static_cast<double>(kSlowestWordsPerMinute) / kNormalWordsPerMinute,
                               std::min(-rate, 9) / 9.0);
  return static_cast<int>(std::lround(wpm));
}

std::vector<std::string> SpeechVoice::ListVoices() const {
  std::vector<std::string> descriptions;
  for (const VoiceInfo& v : synth_->Voices()) descriptions.push_back(v.description);
  return descriptions;
}

bool SpeechVoice::SelectVoice(const std::string& description) {
  for (const VoiceInfo& v : synth_->Voices()) {
    if (v.description == description) {
      voice_ = v.identifier;
      return true;
    }
  }
  return false;
}

std::string SpeechVoice::VoiceDescription() const {
  const std::vector<VoiceInfo>& voices = synth_->Voices();
  for (const VoiceInfo& v : voices) {
    if (v.identifier == voice_) return v.description;
  }
  return voices.empty() ? std::string() : voices.front().description;
}

SynthSettings SpeechVoice::Settings() const {
  std::string voice = voice_;
  if (voice.empty() && !synth_->Voices().empty()) voice = synth_->Voices().front().identifier;
  return {voice, WordsPerMinute(rate_)};
}

bool SpeechVoice::Speak(const std::string& text, const WordCallback& callback, bool report) {
  bool ok = synth_->Ready();
  if (ok) {
    queue_.push_back(text);
    Poll();
    ok = Speaking() || text.empty();
  }
  int lastPosition = 0;
  int lastLength = 0;
  while (Speaking()) {
    if (report && current_ && (wordPosition_ != lastPosition || wordLength_ != lastLength)) {
      lastPosition = wordPosition_;
      lastLength = wordLength_;
      if (callback) callback(false, lastPosition, lastLength);
    }
    pump_();
    Poll();
  }
  if (callback) callback(true, lastPosition, lastLength);
  return ok;
}

void SpeechVoice::StartNext() {
  current_ = std::move(queue_.front());
  queue_.pop_front();
  wordPosition_ = 0;
  wordLength_ = 0;
  Restart(0);
}

void SpeechVoice::Restart(int from) {
  if (!output_) output_ = makeOutput_();
  if (!output_ || !output_->Open(synth_->SampleRate())) {
    // No device: nothing can be heard, and nothing waits for it.
    EndAll();
    return;
  }
  output_->SetVolume(volume_ / 100.0);
  if (paused_) output_->Suspend();
  written_ = 0;
  marks_.clear();
  nextMark_ = 0;
  madeAll_ = false;
  base_ = 0;
  lastPlayed_ = 0;
  lastProgress_ = std::chrono::steady_clock::now();
  synth_->Start(*current_, from, Settings());
  // Fed from any loop the thread runs (a message box's too), not only from
  // Speak's own wait.
  if (QCoreApplication::instance()) feeder_->start();
}

void SpeechVoice::GoOnAtNewRate() {
  // What the output holds (at most its fifth of a second) plays on; the
  // sound after it is made anew from the word being written at its end.
  int from = wordPosition_;
  std::size_t keep = nextMark_;
  for (std::size_t i = nextMark_; i < marks_.size() && marks_[i].sample < written_; ++i) {
    from = marks_[i].position;
    keep = i;
  }
  marks_.resize(keep);
  base_ = written_;
  madeAll_ = false;
  synth_->Start(*current_, from, Settings());
}

void SpeechVoice::Poll() {
  if (!current_) {
    if (queue_.empty()) return;
    StartNext();
    if (!current_) return;
  }
  // Sound goes to the output as it has room.
  for (std::size_t room = output_->FreeSamples(); room > 0; room = output_->FreeSamples()) {
    SpeechSynth::Chunk chunk = synth_->Take(room);
    // Marks count samples from the job's start; written_ from the stream's.
    for (WordMark mark : chunk.marks) {
      mark.sample += base_;
      marks_.push_back(mark);
    }
    if (!chunk.samples.empty()) output_->Write(chunk.samples.data(), chunk.samples.size());
    written_ += chunk.samples.size();
    if (chunk.finished) madeAll_ = true;
    if (chunk.samples.empty()) break;
  }
  // The word being spoken is the last one whose sound has begun playing.
  const std::uint64_t played = output_->PlayedSamples();
  while (nextMark_ < marks_.size() && marks_[nextMark_].sample <= played) {
    wordPosition_ = marks_[nextMark_].position;
    wordLength_ = marks_[nextMark_].length;
    ++nextMark_;
  }
  const auto now = std::chrono::steady_clock::now();
  if (played != lastPlayed_ || paused_) {
    lastPlayed_ = played;
    lastProgress_ = now;
  }
  // Played to the end (a device reports its position in steps of a few
  // milliseconds): on to the next text.
  const std::uint64_t slack = static_cast<std::uint64_t>(synth_->SampleRate()) / 50;
  const bool playedAll = madeAll_ && played + slack >= written_;
  if (output_->Failed() || (now - lastProgress_ > kStallLimit && written_ > played)) {
    EndAll();
  } else if (playedAll) {
    current_.reset();
    if (!queue_.empty()) {
      StartNext();
    } else {
      feeder_->stop();
    }
  }
}

void SpeechVoice::SetRate(int rate) {
  rate = std::clamp(rate, kMinRate, kMaxRate);
  if (rate == rate_) return;
  rate_ = rate;
  // The speech under way goes on at the new rate, in the same stream.
  if (current_ && output_) GoOnAtNewRate();
}

void SpeechVoice::SetVolume(int volume) {
  volume_ = std::clamp(volume, 0, 100);
  if (output_) output_->SetVolume(volume_ / 100.0);
}

bool SpeechVoice::Pause() {
  paused_ = true;
  if (output_) output_->Suspend();
  return true;
}

bool SpeechVoice::Resume() {
  paused_ = false;
  if (output_) output_->Resume();
  return true;
}

void SpeechVoice::Stop() {
  EndAll();
  rate_ = 0;
  volume_ = kDefaultVolume;
  voice_.clear();
}

void SpeechVoice::EndAll() {
  feeder_->stop();
  synth_->Cancel();
  if (output_) output_->Close();
  queue_.clear();
  current_.reset();
  marks_.clear();
  nextMark_ = 0;
  written_ = 0;
  paused_ = false;
}

}  // namespace reader
