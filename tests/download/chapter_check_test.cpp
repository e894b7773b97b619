/*
 * Tests chapter checks. PrintChapter judges a single text and keeps the result in its own
 * suspicion; CheckBook compares the prints of a whole book to find copies and chapters far shorter
 * than the rest. Story builds varied synthetic chapters from a seeded generator so that the prints
 * are reproducible. Suspicion reasons must also survive a round trip through text with
 * ParseSuspicion.
 */
#include "download/chapter_check.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "text/charset.h"
#include "text/chinese_script.h"
#include "text/utf8.h"

namespace download {
namespace {

// Word pool for Story; its size sets the range of random() % std::size(kWords).
const char* const kWords[] = {
    "天色", "少年", "行囊", "山路",   "向北",   "雪落", "回头", "村口", "老槐树", "已经", "看不清",
    "师父", "星河", "很长", "风从",   "谷底",   "松脂", "泥土", "气味", "石阶",   "坐下", "干粮",
    "分成", "三份", "留下", "明天",   "远处",   "钟声", "群山", "之间", "回荡",   "夜里", "梦见",
    "母亲", "灯下", "缝补", "旧衣",   "清晨",   "溪边", "洗脸", "继续", "赶路",   "山下", "小镇",
    "热闹", "茶馆", "说书", "一会儿", "两文钱", "热汤", "剑客", "江湖", "客栈",   "掌柜", "酒坛",
    "月光", "屋檐", "马蹄", "城门",   "守卫",   "官道", "商队", "驿站", "书信",   "故人", "约定",
    "长街", "灯笼", "细雨", "渡口",   "船夫",   "芦苇", "白鹭", "湖面", "竹林",   "小径", "寺庙",
    "和尚", "香火", "经书", "铜铃",   "晚霞",   "炊烟", "田埂", "耕牛", "稻谷",   "秋风", "落叶",
    "寒冬", "炉火", "棉袄", "春天",   "桃花",   "燕子", "归来", "少女", "笑声",   "琴声", "笛子",
    "铁匠", "火星", "刀刃", "药铺",   "郎中",   "草药", "伤口", "疼痛", "沉默",   "叹息", "点头",
};

// An ordinary chapter of about `sentences` sentences, different for every seed.
std::string Story(unsigned seed, int sentences = 150) {
  // A fixed seed gives the same text every run, and different seeds give texts far apart.
  std::mt19937 random(seed);
  std::string text;
  for (int i = 0; i < sentences; ++i) {
    text += "　　";
    // Each sentence has 4 to 11 words, a comma after the middle word (after word 2 of 5, for
    // example), and a fullwidth indent.
    const int words = 4 + static_cast<int>(random() % 8);
    for (int w = 0; w < words; ++w) {
      text += kWords[random() % std::size(kWords)];
      if (w == words / 2) text += "，";
    }
    // About one sentence in five ends with "！" instead of "。".
    text += random() % 5 == 0 ? "！\r\n" : "。\r\n";
  }
  return text;
}

std::string Reason(const std::string& name, const std::string& text) {
  // The suspicion from the text alone, with no other chapters to compare.
  const std::optional<Suspicion> own = PrintChapter(name, text).own;
  return own ? own->Reason() : "";
}

TEST(ChapterCheck, EachChapterAloneGetsItsReason) {
  const std::string story = Story(1);
  std::string longWithPhrase = Story(2);
  // Phrases that a blocked page would show, inside a long ordinary story, must not mark it
  // blocked.
  longWithPhrase += "　　他收到了验证码，却想不起是谁发来的。请稍后再试，他自言自语。\r\n";
  struct Case {
    const char* what;
    std::string name;
    std::string text;
    std::string reason;
  } const cases[] = {
      {"an ordinary chapter", "第1章 启程", "第1章 启程\r\n" + story, ""},
      {"Traditional Chinese", "第1章",
       text::ConvertScript(story, text::ChineseScript::kTraditional), ""},
      {"a short chapter alone is no suspect", "第2章", "　　今天请假一天，明天补上。", ""},
      {"a story that mentions a phrase", "第3章", longWithPhrase, ""},
      {"nothing", "第4章", "", "empty"},
      {"only spaces and breaks", "第4章", " \r\n\t　\u00A0&nbsp;\r\n", "empty"},
      {"only the name", "第5章 归来", "第5章 归来\r\n\r\n　　", "empty"},
      {"only punctuation", "第5章", "……。！", "empty"},
      {"a rate-limit page", "第6章", "访问过于频繁，请稍后再试", "blocked"},
      {"an English one", "第6章", "429 Too Many Requests", "blocked"},
      {"a verification page", "第6章", "为了您的账号安全，请完成验证：拖动滑块", "blocked"},
      {"a gateway error", "第6章", "502 Bad Gateway\r\nnginx/1.18.0", "blocked"},
      {"Cloudflare", "第6章", "Just a moment...\r\nChecking your browser before accessing",
       "blocked"},
      {"a whole HTML page", "第6章", story + "<!DOCTYPE html><html><body>x</body></html>",
       "blocked"},
      {"UTF-8 decoded as GBK", "第7章", text::FromGbk(story), "garbled"},
      {"GBK decoded as UTF-8", "第7章", text::SanitizeUtf8(text::ToGbk(story)), "garbled"},
      {"a few replaced characters are the site's", "第8章", story + "\uFFFD\uFFFD", ""},
  };
  // Short-chapter detection needs a book, so a short text judged alone gets no reason.
  for (const Case& c : cases) EXPECT_EQ(Reason(c.name, c.text), c.reason) << c.what;
}

TEST(ChapterCheck, ReasonsReadBack) {
  for (const Suspicion s :
       {Suspicion{Suspect::kEmpty}, Suspicion{Suspect::kBlocked}, Suspicion{Suspect::kGarbled},
        Suspicion{Suspect::kDuplicate, 12}, Suspicion{Suspect::kShort}}) {
    // Duplicate carries the number of the chapter it copies; the other kinds carry none.
    EXPECT_EQ(ParseSuspicion(s.Reason()), s) << s.Reason();
  }
  // An empty, missing, zero or non-numeric chapter number after "duplicate:" is rejected.
  for (const char* bad : {"", "duplicate:", "duplicate:0", "duplicate:x", "duplicate:3x", "odd"}) {
    EXPECT_EQ(ParseSuspicion(bad), std::nullopt) << bad;
  }
  EXPECT_EQ(Suspicion({Suspect::kDuplicate, 7}).Reason(), "duplicate:7");
}

TEST(ChapterCheck, ABookNamesItsCopiesAndItsFarShorterChapters) {
  std::map<int, std::string> texts;
  for (int k = 1; k <= 30; ++k) texts[k] = Story(100 + static_cast<unsigned>(k));
  texts[5] = texts[4];  // the chapter before, again
  // Chapter 9 again with other spaces and one sentence more: a near copy.
  texts[12] = "\r\n" + texts[9] + "　　他听了一会儿。\r\n";
  for (char& c : texts[12]) {
    if (c == '\r') c = ' ';
  }
  texts[20] = "　　作者的话：今天请假。";  // far shorter than the others
  texts[21] = "访问过于频繁，请稍后再试";
  std::map<int, ChapterPrint> prints;
  for (const auto& [k, text] : texts)
    prints[k] = PrintChapter("第" + std::to_string(k) + "章", text);

  std::map<int, std::string> found;
  // Own reasons such as chapter 21's "blocked" come back together with the book-wide ones.
  for (const auto& [k, why] : CheckBook(prints)) found[k] = why.Reason();
  const std::map<int, std::string> expected = {
      {5, "duplicate:4"}, {12, "duplicate:9"}, {20, "short"}, {21, "blocked"}};
  EXPECT_EQ(found, expected);

  // Different chapters are far apart; a text and its copy are one.
  EXPECT_LT(Similarity(prints[1], prints[2]), 0.5);
  EXPECT_EQ(Similarity(prints[4], prints[5]), 1.0);
}

TEST(ChapterCheck, FewChaptersHaveNoMedianToBeShortOf) {
  std::map<int, ChapterPrint> prints;
  // This makes kShortMinChapters - 2 ordinary stories, plus one short chapter at key
  // kShortMinChapters - 1.
  for (int k = 1; k < kShortMinChapters - 1; ++k) {
    prints[k] = PrintChapter("", Story(static_cast<unsigned>(k)));
  }
  prints[kShortMinChapters - 1] = PrintChapter("", "　　短短一句。");
  // Too few chapters for a median, so the short one passes.
  EXPECT_TRUE(CheckBook(prints).empty());
  prints[kShortMinChapters] = PrintChapter("", Story(99));
  // At kShortMinChapters chapters, the short one is flagged.
  EXPECT_EQ(CheckBook(prints).size(), 1u);
}

}  // namespace
}  // namespace download
