/*
 * Checks ConvertScript in both directions on whole phrases, text it passes through unchanged,
 * calls from several threads at once, and the names that ParseScriptConversion accepts and
 * ScriptConversionName gives back.
 */
#include "text/chinese_script.h"

#include <gtest/gtest.h>

#include <string_view>
#include <thread>
#include <vector>

namespace text {
namespace {

// The character depends on the word: OpenCC's phrase tables at work.
TEST(ChineseScript, BothWaysByTheWord) {
  struct Case {
    std::string_view simplified;
    std::string_view traditional;
  };
  // "发" becomes 髮 in 头发 but 發 in 发展, so a table of single characters could not pass both of the
  // first two rows.
  const Case cases[] = {
      {"头发", "頭髮"},
      {"发展", "發展"},
      {"他的头发在风中发展成一团乱麻。", "他的頭髮在風中發展成一團亂麻。"},
      {"第一章 离乡，少年走出了山门。", "第一章 離鄉，少年走出了山門。"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ConvertScript(c.simplified, ChineseScript::kTraditional), c.traditional);
    // Each row goes back as well: its traditional text must give exactly the simplified one.
    EXPECT_EQ(ConvertScript(c.traditional, ChineseScript::kSimplified), c.simplified);
  }
  // Latin, digits and marks pass through; so does any text when asked for
  // no conversion.
  EXPECT_EQ(ConvertScript("Chapter 12: ok!", ChineseScript::kTraditional), "Chapter 12: ok!");
  // Both the empty text and kAsWritten give back their input as it is.
  EXPECT_EQ(ConvertScript("头发", ChineseScript::kAsWritten), "头发");
  EXPECT_EQ(ConvertScript("", ChineseScript::kSimplified), "");
}

TEST(ChineseScript, ManyThreadsAtOnce) {
  std::vector<std::thread> threads;
  std::vector<std::string> out(8);
  for (std::size_t i = 0; i < out.size(); ++i) {
    // Each thread writes only its own slot of `out`, so no lock is needed; the joins below come
    // before any slot is read.
    threads.emplace_back([&out, i] {
      for (int k = 0; k < 50; ++k) out[i] = ConvertScript("头发发展", ChineseScript::kTraditional);
    });
  }
  for (std::thread& t : threads) t.join();
  for (const std::string& s : out) EXPECT_EQ(s, "頭髮發展");
}

TEST(ChineseScript, NamesOfTheConversions) {
  EXPECT_EQ(ParseScriptConversion("s2t"), ChineseScript::kTraditional);
  EXPECT_EQ(ParseScriptConversion("t2s"), ChineseScript::kSimplified);
  // Both the empty name and "none" mean no conversion.
  EXPECT_EQ(ParseScriptConversion(""), ChineseScript::kAsWritten);
  EXPECT_EQ(ParseScriptConversion("none"), ChineseScript::kAsWritten);
  // Names must match exactly: a different case or a longer name gives nullopt, not a near match.
  EXPECT_EQ(ParseScriptConversion("S2T"), std::nullopt);
  EXPECT_EQ(ParseScriptConversion("s2tw"), std::nullopt);
  // The name of every value parses back to that value.
  for (const ChineseScript s :
       {ChineseScript::kAsWritten, ChineseScript::kTraditional, ChineseScript::kSimplified}) {
    EXPECT_EQ(ParseScriptConversion(ScriptConversionName(s)), s);
  }
}

}  // namespace
}  // namespace text
