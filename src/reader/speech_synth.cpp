#include "reader/speech_synth.h"

#include <espeak-ng/speak_lib.h>

#include <algorithm>
#include <cstring>

#include "text/utf8.h"

namespace reader {
namespace {

// How far synthesis runs ahead of what was taken for playback.
constexpr int kAheadSeconds = 4;
constexpr int kBufferMilliseconds = 100;  // espeak-ng hands over sound in pieces this long

// What the callback needs while espeak_Synth runs on the synthesis thread.
struct Running {
  SpeechSynth* synth = nullptr;
  std::uint64_t generation = 0;
  int from = 0;  // code points skipped before the spoken part
};
thread_local Running* running = nullptr;

// The byte offset of code point `index` in `text`.
std::size_t ByteOffset(const std::string& text, int index) {
  std::size_t at = 0;
  for (int i = 0; i < index && at < text.size(); ++i) at = text::NextCodePoint(text, at);
  return std::min(at, text.size());
}

std::vector<VoiceInfo> ListVoices() {
  std::vector<VoiceInfo> voices;
  const espeak_VOICE** list = espeak_ListVoices(nullptr);
  for (int i = 0; list && list[i]; ++i) {
    const espeak_VOICE* v = list[i];
    if (!v->name || !v->identifier) continue;
    const std::string identifier = v->identifier;
    // mbrola voices need data of their own that is rarely installed.
    if (identifier.starts_with("mb/")) continue;
    if (std::any_of(voices.begin(), voices.end(),
                    [&](const VoiceInfo& known) { return known.identifier == identifier; })) {
      continue;
    }
    const std::string language = v->languages && v->languages[0] ? v->languages + 1 : "";
    voices.push_back({std::string(v->name) + " (" + language + ")", identifier, language});
  }
  // Every Mandarin voice ("cmn", "cmn-latn-pinyin") before the others.
  std::stable_partition(voices.begin(), voices.end(), [](const VoiceInfo& v) {
    return v.language == "cmn" || v.language.starts_with("cmn-");
  });
  return voices;
}

}  // namespace

// espeak-ng is one per process: set up once, never taken down (it cannot
// be set up again in the same process), and called by one thread at a time.
struct Engine {
  bool ready = false;
  int sampleRate = 22050;
  std::vector<VoiceInfo> voices;
};

std::mutex& EngineMutex() {
  static std::mutex mutex;
  return mutex;
}

const Engine& GetEngine() {
  static const Engine engine = [] {
    std::lock_guard lock(EngineMutex());
    Engine e;
    const int rate = espeak_Initialize(AUDIO_OUTPUT_SYNCHRONOUS, kBufferMilliseconds, nullptr, 0);
    if (rate <= 0) return e;
    e.sampleRate = rate;
    espeak_SetSynthCallback([](short* samples, int count, espeak_EVENT* events) {
      return SpeechSynth::Callback(samples, count, events);
    });
    e.voices = ListVoices();
    e.ready = true;
    return e;
  }();
  return engine;
}

SpeechSynth::SpeechSynth() {
  const Engine& engine = GetEngine();
  ready_ = engine.ready;
  sampleRate_ = engine.sampleRate;
  voices_ = engine.voices;
  if (ready_) thread_ = std::thread([this] { Run(); });
}

SpeechSynth::~SpeechSynth() {
  {
    std::lock_guard lock(mutex_);
    quit_ = true;
    ++generation_;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void SpeechSynth::Start(const std::string& text, int from, const SynthSettings& settings) {
  {
    std::lock_guard lock(mutex_);
    ++generation_;
    job_ = {text, from, settings};
    hasJob_ = true;
    samples_.clear();
    marks_.clear();
    madeSamples_ = 0;
    finished_ = false;
  }
  changed_.notify_all();
}

void SpeechSynth::Cancel() {
  {
    std::lock_guard lock(mutex_);
    ++generation_;
    hasJob_ = false;
    samples_.clear();
    marks_.clear();
    finished_ = true;
  }
  changed_.notify_all();
}

SpeechSynth::Chunk SpeechSynth::Take(std::size_t maxSamples) {
  Chunk chunk;
  {
    std::lock_guard lock(mutex_);
    const std::size_t n = std::min(maxSamples, samples_.size());
    chunk.samples.assign(samples_.begin(), samples_.begin() + static_cast<std::ptrdiff_t>(n));
    samples_.erase(samples_.begin(), samples_.begin() + static_cast<std::ptrdiff_t>(n));
    chunk.marks.swap(marks_);
    chunk.finished = finished_ && samples_.empty();
  }
  changed_.notify_all();  // room was made
  return chunk;
}

void SpeechSynth::Run() {
  for (;;) {
    Job job;
    std::uint64_t generation = 0;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [this] { return quit_ || hasJob_; });
      if (quit_) return;
      job = job_;
      generation = generation_;
      hasJob_ = false;
    }
    Synthesise(job, generation);
  }
}

void SpeechSynth::Synthesise(const Job& job, std::uint64_t generation) {
  std::lock_guard engine(EngineMutex());
  if (!job.settings.voice.empty()) espeak_SetVoiceByName(job.settings.voice.c_str());
  // Past espeakRATE_MAXIMUM (450) espeak-ng speeds its sound up itself.
  espeak_SetParameter(
      espeakRATE,
      std::clamp(job.settings.wordsPerMinute, espeakRATE_MINIMUM, kFastestWordsPerMinute), 0);
  const std::string spoken = job.text.substr(ByteOffset(job.text, job.from));
  Running state{this, generation, job.from};
  running = &state;
  if (!spoken.empty()) {
    espeak_Synth(spoken.c_str(), spoken.size() + 1, 0, POS_CHARACTER, 0, espeakCHARS_UTF8, nullptr,
                 nullptr);
  }
  running = nullptr;
  std::lock_guard lock(mutex_);
  if (generation_ == generation) finished_ = true;
}

int SpeechSynth::Callback(short* samples, int count, void* eventList) {
  Running* state = running;
  if (!state) return 1;
  SpeechSynth& self = *state->synth;
  const std::size_t ahead = static_cast<std::size_t>(self.sampleRate_) * kAheadSeconds;
  std::unique_lock lock(self.mutex_);
  // Far enough ahead of playback: wait for room, a new job or the end.
  self.changed_.wait(lock, [&] {
    return self.quit_ || self.generation_ != state->generation || self.samples_.size() < ahead;
  });
  if (self.quit_ || self.generation_ != state->generation) return 1;  // ends this synthesis
  for (auto* e = static_cast<espeak_EVENT*>(eventList); e && e->type != espeakEVENT_LIST_TERMINATED;
       ++e) {
    // Word events count code points from 1; one without length marks nothing.
    if (e->type != espeakEVENT_WORD || e->length <= 0) continue;
    const std::uint64_t at = static_cast<std::uint64_t>(e->audio_position) *
                             static_cast<std::uint64_t>(self.sampleRate_) / 1000;
    self.marks_.push_back({state->from + e->text_position - 1, e->length, at});
  }
  if (samples && count > 0) {
    self.samples_.insert(self.samples_.end(), samples, samples + count);
    self.madeSamples_ += static_cast<std::uint64_t>(count);
  }
  return 0;
}

}  // namespace reader
