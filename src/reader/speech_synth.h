#pragma once
// Synthesis with espeak-ng on a thread of its own (the library is one per
// process and not made for more than one caller at a time, so every call
// to it is made under one lock). A job turns
// a text into samples and word marks, which the speaking thread takes as
// the audio output has room; the synthesis runs a few seconds ahead of
// playback and waits there, so a long chapter starts at once and never
// sits in memory as sound. Every public call is safe from any thread.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace reader {

struct VoiceInfo {
  std::string description;  // what the voice list shows, e.g. "Chinese (Mandarin…) cmn"
  std::string identifier;   // espeak-ng's file name of the voice, e.g. "sit/cmn"
  std::string language;     // its first language, e.g. "cmn"
};

// One spoken word: where it is in the job's text, in code points from 0,
// and the sample of the job's sound where it begins.
struct WordMark {
  int position = 0;
  int length = 0;
  std::uint64_t sample = 0;
};

// The fastest rate a job is spoken at; espeak-ng's slowest is 80.
inline constexpr int kFastestWordsPerMinute = 1000;

struct SynthSettings {
  std::string voice;         // identifier; empty: the default voice
  int wordsPerMinute = 175;  // espeak-ng's rate
};

class SpeechSynth {
 public:
  SpeechSynth();
  ~SpeechSynth();
  SpeechSynth(const SpeechSynth&) = delete;
  SpeechSynth& operator=(const SpeechSynth&) = delete;

  // False when espeak-ng could not start (no voice data): nothing is spoken.
  bool Ready() const { return ready_; }
  int SampleRate() const { return sampleRate_; }
  // The installed voices, Mandarin first, each once.
  const std::vector<VoiceInfo>& Voices() const { return voices_; }

  // Starts synthesising `text` (UTF-8) from code point `from` on, replacing
  // any job before it; marks count from the start of `text` all the same.
  void Start(const std::string& text, int from, const SynthSettings& settings);
  // Drops the job and whatever it made that was not taken.
  void Cancel();

  struct Chunk {
    std::vector<std::int16_t> samples;
    std::vector<WordMark> marks;  // samples counted from the job's start
    bool finished = false;        // the job has made all it will
  };
  // Up to `maxSamples` of what the job has made since the last Take.
  Chunk Take(std::size_t maxSamples);

 private:
  struct Job {
    std::string text;
    int from = 0;
    SynthSettings settings;
  };

  void Run();
  void Synthesise(const Job& job, std::uint64_t generation);

 public:
  // espeak-ng's sound and events of the synthesis running on this thread.
  static int Callback(short* samples, int count, void* events);

 private:
  bool ready_ = false;
  int sampleRate_ = 22050;
  std::vector<VoiceInfo> voices_;

  std::mutex mutex_;
  std::condition_variable changed_;   // a job came, was cancelled, or room was made
  bool quit_ = false;                 // guarded by mutex_
  bool hasJob_ = false;               // guarded by mutex_
  Job job_;                           // guarded by mutex_
  std::uint64_t generation_ = 0;      // guarded by mutex_: the current job's number
  std::deque<std::int16_t> samples_;  // guarded by mutex_: made, not yet taken
  std::vector<WordMark> marks_;       // guarded by mutex_
  std::uint64_t madeSamples_ = 0;     // guarded by mutex_: of the current job
  bool finished_ = true;              // guarded by mutex_
  std::thread thread_;
};

}  // namespace reader
