#pragma once
// The reader layer: reading a chapter aloud. SpeechVoice is the program's
// one voice: it lists and chooses voices, speaks texts one after another
// and reports the word being spoken, with rate, volume, pause, resume and
// stop. Sound is made by espeak-ng (speech_synth.h) on a thread of its own
// and played through an AudioOutput (audio_output.h); the word reported is
// the one whose sound is playing now. It uses the text layer, espeak-ng and
// Qt Core and Multimedia, never widgets.
//
// Threads: everything here is called on one thread, the GUI thread in the
// program, which needs a Qt event loop for the desktop's audio. Speak waits
// there until the speech is done, and meanwhile runs the window's events,
// so every button keeps working and may even speak or stop from inside the
// wait. The output is fed from a timer too, so speech goes on whatever loop
// the thread runs meanwhile (a message box's, say). Failure is quiet: no voice data or no audio
// device, and Speak ends at once with its final report and false.

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "reader/audio_output.h"
#include "reader/speech_synth.h"

class QTimer;

namespace reader {

class SpeechVoice {
 public:
  // finished is false for each word as it is spoken and true once at the
  // end; position and length count code points of the text, from 0.
  using WordCallback = std::function<void(bool finished, int position, int length)>;
  // Runs the window's events for a short slice of time; called over and
  // over while Speak waits.
  using Pump = std::function<void()>;

  // The rate range and the defaults a fresh voice has.
  static constexpr int kMinRate = -10;
  static constexpr int kMaxRate = 10;
  static constexpr int kDefaultVolume = 100;

  SpeechVoice();  // the desktop's audio, the Qt event loop as pump
  SpeechVoice(AudioOutputFactory makeOutput, Pump pump);
  ~SpeechVoice();
  SpeechVoice(const SpeechVoice&) = delete;
  SpeechVoice& operator=(const SpeechVoice&) = delete;

  // The descriptions of the installed voices, Mandarin first.
  std::vector<std::string> ListVoices() const;
  // Makes the voice with exactly this description the one used from the
  // next text on; false when none has it.
  bool SelectVoice(const std::string& description);

  // Queues `text` (UTF-8) behind anything still being spoken and waits
  // until all of it has been spoken, or Stop. `callback` gets each new word
  // when `report` is set, and the final report always.
  bool Speak(const std::string& text, const WordCallback& callback, bool report);

  // -10 (slowest) to +10 (fastest); the speech under way goes on at the new
  // rate once what the output holds has played (at most a fifth of a
  // second), in the same stream.
  void SetRate(int rate);
  void SetVolume(int volume);  // 0 to 100
  // Ends the speech under way and all queued; the voice is fresh again
  // (default voice, rate and volume).
  void Stop();
  bool Pause();
  bool Resume();

  bool Speaking() const { return current_.has_value() || !queue_.empty(); }
  // The description of the voice used from the next text on.
  std::string VoiceDescription() const;
  int Rate() const { return rate_; }
  int Volume() const { return volume_; }
  // The word being spoken: position and length in code points.
  int WordPosition() const { return wordPosition_; }
  int WordLength() const { return wordLength_; }

  // espeak-ng's words per minute for a rate of -10 to +10: from its slowest
  // (80, at -9 and below) through the normal 175 at 0 to three times that
  // at +10, a different speed for every rate from -9 up.
  static constexpr int kNormalWordsPerMinute = 175;
  static constexpr int kSlowestWordsPerMinute = 80;
  static int WordsPerMinute(int rate);

 private:
  // Moves sound from the synthesiser to the output, follows the played
  // position to the word being spoken, and goes on to the next text.
  void Poll();
  void StartNext();
  // Synthesises the current text anew from code point `from`, in a new
  // stream.
  void Restart(int from);
  // The current text goes on at the rate now set, without a new stream.
  void GoOnAtNewRate();
  void EndAll();
  SynthSettings Settings() const;

  std::unique_ptr<SpeechSynth> synth_;
  AudioOutputFactory makeOutput_;
  Pump pump_;
  std::unique_ptr<AudioOutput> output_;
  std::unique_ptr<QTimer> feeder_;  // calls Poll while a text is spoken

  std::deque<std::string> queue_;
  std::optional<std::string> current_;
  std::uint64_t written_ = 0;    // samples written since the output was opened
  std::uint64_t base_ = 0;       // written_ when the current synthesis began
  bool madeAll_ = false;         // the synthesiser has made all of the current text
  std::vector<WordMark> marks_;  // samples counted like written_
  std::size_t nextMark_ = 0;
  int wordPosition_ = 0;
  int wordLength_ = 0;
  bool paused_ = false;
  // A device that stops playing without saying so must not hold Speak.
  std::uint64_t lastPlayed_ = 0;
  std::chrono::steady_clock::time_point lastProgress_{};

  int rate_ = 0;
  int volume_ = kDefaultVolume;
  std::string voice_;  // identifier; empty: the first voice
};

}  // namespace reader
