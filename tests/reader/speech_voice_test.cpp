// The voice with real espeak-ng synthesis, played into an output whose
// clock the test drives: every turn of Speak's wait advances it.

#include "reader/speech_voice.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "support/clocked_audio_output.h"

namespace reader {
namespace {

using testsupport::ClockedOutput;

struct Report {
  bool finished;
  int position;
  int length;
};

// A voice on a clocked output; `onTurn` runs at every turn of the wait,
// after the clock moved on by up to `msPerTurn` (a turn also lets the
// synthesis thread run a moment).
struct Bench {
  ClockedOutput::State output;
  int turns = 0;
  int msPerTurn = 40;
  std::uint64_t playedInAll = 0;  // samples played over every stream
  std::function<void()> onTurn;
  SpeechVoice voice{[this] { return std::make_unique<ClockedOutput>(output); },
                    [this] {
                      std::this_thread::sleep_for(std::chrono::milliseconds(1));
                      playedInAll += ClockedOutput::Advance(output, msPerTurn);
                      ++turns;
                      if (onTurn) onTurn();
                    }};
  std::vector<Report> reports;

  bool Speak(const std::string& text) {
    return voice.Speak(
        text,
        [this](bool f, int p, int l) {
          reports.push_back({f, p, l});
        },
        true);
  }
  std::vector<int> Positions() const {
    std::vector<int> positions;
    for (const Report& r : reports) {
      if (!r.finished) positions.push_back(r.position);
    }
    return positions;
  }
  int Finals() const {
    return static_cast<int>(
        std::count_if(reports.begin(), reports.end(), [](const Report& r) { return r.finished; }));
  }
};

// 0-based code points of the Chinese characters of the text below.
const std::string kText = "第一章 离乡，少年走出了山门。";
const std::vector<int> kCharacters = {0, 1, 2, 4, 5, 7, 8, 9, 10, 11, 12, 13};

TEST(SpeechVoice, ReportsEachCharacterInOrderThenTheEndOnce) {
  Bench bench;
  ASSERT_TRUE(bench.Speak(kText));
  EXPECT_EQ(bench.Positions(), kCharacters);
  for (const Report& r : bench.reports) {
    if (!r.finished) {
      EXPECT_EQ(r.length, 1);
    }
  }
  EXPECT_EQ(bench.Finals(), 1);
  EXPECT_TRUE(bench.reports.back().finished);
  EXPECT_EQ(bench.reports.back().position, 13);
  EXPECT_FALSE(bench.voice.Speaking());
  // The voice is heard for as long as the sound lasts: about a third of a
  // second a character at the normal rate.
  EXPECT_GT(bench.playedInAll, 22050u * 3);
}

TEST(SpeechVoice, AnEmptyTextGivesOnlyTheFinalReport) {
  Bench bench;
  EXPECT_TRUE(bench.Speak(""));
  ASSERT_EQ(bench.reports.size(), 1u);
  EXPECT_TRUE(bench.reports[0].finished);
  EXPECT_EQ(bench.reports[0].position, 0);
}

TEST(SpeechVoice, PauseHoldsThePlaceAndResumeGoesOn) {
  Bench bench;
  int heldAt = -1;
  int pausedTurns = 0;
  bench.onTurn = [&] {
    if (heldAt < 0 && bench.voice.WordPosition() >= 4) {
      bench.voice.Pause();
      heldAt = bench.voice.WordPosition();
    } else if (heldAt >= 0 && pausedTurns < 50) {
      EXPECT_EQ(bench.voice.WordPosition(), heldAt);
      if (++pausedTurns == 50) bench.voice.Resume();
    }
  };
  ASSERT_TRUE(bench.Speak(kText));
  EXPECT_GE(heldAt, 4);
  EXPECT_EQ(pausedTurns, 50);
  EXPECT_EQ(bench.Positions(), kCharacters);
}

TEST(SpeechVoice, StopEndsTheWaitAndFreshensTheVoice) {
  Bench bench;
  bench.voice.SetRate(-5);
  bench.voice.SetVolume(40);
  int turnsAfterStop = -1;
  bench.onTurn = [&] {
    if (turnsAfterStop >= 0) {
      ++turnsAfterStop;
    } else if (bench.voice.WordPosition() >= 4) {
      bench.voice.Stop();
      turnsAfterStop = 0;
    }
  };
  ASSERT_TRUE(bench.Speak(kText));
  EXPECT_EQ(turnsAfterStop, 0);
  ASSERT_FALSE(bench.Positions().empty());
  EXPECT_LT(bench.Positions().back(), 13);
  EXPECT_EQ(bench.Finals(), 1);
  EXPECT_EQ(bench.voice.Rate(), 0);
  EXPECT_EQ(bench.voice.Volume(), 100);
}

// A faster rate mid-text: the voice goes on from the word being spoken, and
// the rest takes less time than at the normal rate.
TEST(SpeechVoice, ARateChangeTakesEffectFromTheCurrentWord) {
  const auto playedAfterThird = [](bool faster) {
    Bench bench;
    std::uint64_t playedAtChange = 0;
    bool changed = false;
    bench.onTurn = [&] {
      if (!changed && bench.voice.WordPosition() >= 2) {
        changed = true;
        playedAtChange = bench.playedInAll;
        if (faster) bench.voice.SetRate(10);
      }
    };
    EXPECT_TRUE(bench.Speak(kText));
    EXPECT_EQ(bench.Positions(), kCharacters);
    EXPECT_EQ(bench.output.opened, 1);  // one stream: no new sink, no gap
    return bench.playedInAll - playedAtChange;
  };
  const std::uint64_t normal = playedAfterThird(false);
  const std::uint64_t faster = playedAfterThird(true);
  EXPECT_LT(faster * 2, normal);
}

TEST(SpeechVoice, ATextSpokenDuringSpeechFollowsIt) {
  Bench bench;
  std::vector<Report> inner;
  bench.onTurn = [&] {
    if (bench.turns == 5) {
      bench.voice.Speak(
          "山门",
          [&](bool f, int p, int l) {
            inner.push_back({f, p, l});
          },
          true);
      EXPECT_FALSE(bench.voice.Speaking());  // both texts done when the inner wait ends
    }
  };
  ASSERT_TRUE(bench.Speak(kText));
  ASSERT_FALSE(inner.empty());
  EXPECT_TRUE(inner.back().finished);
  EXPECT_EQ(bench.Finals(), 1);
  EXPECT_EQ(bench.output.opened, 2);  // one stream for each text
}

TEST(SpeechVoice, WithoutAnAudioDeviceSpeakEndsAtOnce) {
  Bench bench;
  bench.output.deviceMissing = true;
  EXPECT_FALSE(bench.Speak(kText));
  ASSERT_EQ(bench.reports.size(), 1u);
  EXPECT_TRUE(bench.reports[0].finished);
  EXPECT_EQ(bench.turns, 0);
}

TEST(SpeechVoice, VoicesMandarinFirstAndChosenByDescription) {
  Bench bench;
  const std::vector<std::string> voices = bench.voice.ListVoices();
  ASSERT_FALSE(voices.empty());
  EXPECT_NE(voices[0].find("(cmn)"), std::string::npos) << voices[0];
  // Pinyin Mandarin too, before any other language.
  ASSERT_GE(voices.size(), 2u);
  EXPECT_NE(voices[1].find("(cmn-"), std::string::npos) << voices[1];
  EXPECT_EQ(bench.voice.VoiceDescription(), voices[0]);
  EXPECT_TRUE(bench.voice.SelectVoice(voices.back()));
  EXPECT_EQ(bench.voice.VoiceDescription(), voices.back());
  EXPECT_FALSE(bench.voice.SelectVoice("no such voice"));
}

// Every rate the slider gives (-9 to +10) is a speed of its own: rising
// words per minute, and sound that really is shorter each step up.
TEST(SpeechVoice, EveryRateOfTheSliderIsASpeedOfItsOwn) {
  EXPECT_EQ(SpeechVoice::WordsPerMinute(-9), 80);
  EXPECT_EQ(SpeechVoice::WordsPerMinute(0), 175);
  EXPECT_EQ(SpeechVoice::WordsPerMinute(10), 525);
  SpeechSynth synth;
  ASSERT_TRUE(synth.Ready());
  std::uint64_t slower = std::numeric_limits<std::uint64_t>::max();
  int lastWpm = 0;
  for (int rate = -9; rate <= 10; ++rate) {
    const int wpm = SpeechVoice::WordsPerMinute(rate);
    EXPECT_GT(wpm, lastWpm) << rate;
    lastWpm = wpm;
    synth.Start(kText, 0, {synth.Voices().front().identifier, wpm});
    std::uint64_t samples = 0;
    for (SpeechSynth::Chunk chunk = synth.Take(1 << 16); !chunk.finished || !chunk.samples.empty();
         chunk = synth.Take(1 << 16)) {
      samples += chunk.samples.size();
      if (chunk.samples.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_LT(samples, slower) << rate;
    slower = samples;
  }
}

// Sound goes on while another loop runs the thread (a message box's, or a
// handler's wait): the output is fed from a timer, not only from Speak's
// own wait.
TEST(SpeechVoice, AnotherLoopKeepsTheSoundGoing) {
  static char name[] = "speech_voice_test";
  char* argv[] = {name, nullptr};
  int argc = 1;
  QCoreApplication application(argc, argv);
  Bench bench;
  std::uint64_t playedInLoop = 0;
  bool ran = false;
  bench.onTurn = [&] {
    if (ran || bench.turns < 3) return;
    ran = true;
    QEventLoop loop;
    // The device plays on meanwhile, 10 ms at a time, for 600 ms of its
    // clock however slowly the machine runs the loop.
    int ticks = 0;
    QTimer device;
    device.callOnTimeout([&] {
      playedInLoop += ClockedOutput::Advance(bench.output, 10);
      if (++ticks == 60) loop.quit();
    });
    device.start(10);
    loop.exec();
  };
  // (Words spoken inside the other loop are not reported: Speak reports
  // from its own wait.)
  EXPECT_TRUE(bench.Speak(kText));
  // Far more than the fifth of a second the output holds.
  EXPECT_GT(playedInLoop, static_cast<std::uint64_t>(bench.output.sampleRate) * 4 / 10);
}

}  // namespace
}  // namespace reader
