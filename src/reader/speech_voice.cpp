#include "reader/speech_voice.h"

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
      pump_(std::move(pump)) {}

SpeechVoice::~SpeechVoice() {
  EndAll();
}

int SpeechVoice::WordsPerMinute(int rate) {
  rate = std::clamp(rate, kMinRate, kMaxRate);
  const double wpm = 175.0 * std::pow(3.0, rate / 10.0);
  return std::clamp(static_cast<int>(std::lround(wpm)), 80, 450);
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
  lastPlayed_ = 0;
  lastProgress_ = std::chrono::steady_clock::now();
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
    // Marks count samples from the job's start, as written_ does.
    marks_.insert(marks_.end(), chunk.marks.begin(), chunk.marks.end());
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
    if (!queue_.empty()) StartNext();
  }
}

void SpeechVoice::SetRate(int rate) {
  rate_ = std::clamp(rate, kMinRate, kMaxRate);
  // The speech under way goes on from the word being spoken, at the new rate.
  if (current_) Restart(wordPosition_);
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
