#include "text/charset.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "text/utf8.h"

namespace text {
namespace {

TEST(ConvertCharset, Utf8ToGbkAndBack) {
  EXPECT_EQ(ConvertCharset("\xE4\xB8\xAD"), "\xD6\xD0");
  EXPECT_EQ(ConvertCharset(""), "");
  EXPECT_EQ(ConvertCharset("\xD6\xD0", "GBK", "GBK"), "\xD6\xD0");
  EXPECT_EQ(ConvertCharset("ab\xE4\xB8\xAD", {}, {}, 2), "\xD6\xD0");
  EXPECT_EQ(ConvertCharset("abc", "no-such-charset"), "");
}

TEST(Charset, DecodesGbkPagesLosslessly) {
  EXPECT_EQ(FromGbk("\xD6\xD0\xCE\xC4"), "中文");
  // A GB18030 four-byte sequence (U+20AC is A2 E3 in GB18030, € ).
  EXPECT_EQ(ToGbk("€"), "\xA2\xE3");
  EXPECT_EQ(FromGbk(ToGbk("𠀀")), "𠀀");  // outside the BMP survives the round trip
  // Invalid bytes become U+FFFD instead of ending the text.
  EXPECT_EQ(FromGbk("a\xFF"
                    "b"),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(SanitizeUtf8("a\xC3"), "a\xEF\xBF\xBD");
  EXPECT_FALSE(TryDecodeText("x", "no-such-charset").has_value());
}

TEST(Charset, LongTextsEncodeAlikeByTableAndByIconv) {
  // Long texts take a table made from iconv; short ones go to iconv itself.
  std::string piece = "第一章 少年离乡，随星河远行。€ŠЖ\t\r\n";
  std::string longText;
  while (longText.size() < 20000) longText += piece;
  std::string expected;
  for (size_t i = 0; i < longText.size(); i += piece.size()) expected += ToGbk(piece);
  EXPECT_EQ(ToGbk(longText), expected);
  EXPECT_EQ(FromGbk(ToGbk(longText)), longText);
  // Characters beyond the BMP, and bytes that are not UTF-8, in a long text.
  const std::string tail = "𠀀x\xFFy";
  EXPECT_EQ(ToGbk(longText + tail), expected + ToGbk("𠀀") + "x?y");
}

TEST(Charset, LongTextsDecodeAlikeByTableAndByIconv) {
  // Every two-byte sequence, row by row: a row alone is short and goes to
  // iconv; the rows together are long and go through the table.
  std::string all;
  std::string expected;
  for (int lead = 0x81; lead <= 0xFE; ++lead) {
    std::string row = "a\r\n";
    for (int trail = 0x40; trail <= 0xFE; ++trail) {
      if (trail == 0x7F) continue;
      row += static_cast<char>(lead);
      row += static_cast<char>(trail);
    }
    ASSERT_LT(row.size(), 1000u);
    all += row;
    expected += FromGbk(row);
  }
  EXPECT_EQ(FromGbk(all), expected);
  // A four-byte sequence, a cut-off pair and bytes no sequence starts with,
  // in a long text, decode as iconv decodes them.
  for (const std::string odd : {"\x81\x30\x81\x30", "\xD6", "\x80", "\xFF", "\xD6\x7F"}) {
    EXPECT_EQ(FromGbk(all + odd), expected + FromGbk(odd)) << odd.size();
  }
}

// Private-use characters come back whole, except the few that GB18030 once
// gave to characters with code points of their own now: glibc's converter
// has no bytes for those, so they become "?" like any character a set lacks,
// in short texts and long ones alike.
TEST(Charset, PrivateUseCharactersWithoutBytesBecomeQuestionMarks) {
  EXPECT_EQ(FromGbk(ToGbk("\uE000\uE4C5\uE765\uF8FF")), "\uE000\uE4C5\uE765\uF8FF");
  EXPECT_EQ(ToGbk("a\uE78D\uE816\uE864b"), "a???b");
  std::string longText;
  std::string expected;
  for (int i = 0; i < 2000; ++i) {
    longText += "章\uE78D";
    expected += "\xD5\xC2?";
  }
  EXPECT_EQ(ToGbk(longText), expected);
}

// A text in a Unicode set reads the same whatever was decoded before it on
// the thread: a byte-order mark of an earlier page does not carry over.
TEST(Charset, ByteOrderMarksDoNotCarryOverToTheNextText) {
  using namespace std::string_literals;
  struct Case {
    const char* charset;
    std::string swappedMark;  // a text starting with the mark of the other order
    std::string unmarked;
  };
  const Case cases[] = {
      {"UTF-16", "\xFE\xFF\0a"s, "a\0b\0"s},
      {"UTF-32", "\0\0\xFE\xFF\0\0\0a"s, "a\0\0\0"s},
      {"UNICODE", "\xFE\xFF\0a"s, "a\0b\0"s},
  };
  for (const Case& c : cases) {
    std::string alone;
    std::thread([&] { alone = DecodeText(c.unmarked, c.charset); }).join();
    EXPECT_EQ(DecodeText(c.swappedMark, c.charset), "a") << c.charset;
    EXPECT_EQ(DecodeText(c.unmarked, c.charset), alone) << c.charset;
  }
  // Broken in the middle, so its decoding stops and restarts: read twice, the
  // same.
  const std::string broken = "\0\0\0\0\0\0\0\xFE\xFF\xFF\x01\xFF\x01\0\x06\x04\x01\0zY`\x11"s;
  std::string alone;
  std::thread([&] { alone = DecodeText(broken, "UTF-32"); }).join();
  EXPECT_EQ(DecodeText(broken, "UTF-32"), alone);
  EXPECT_EQ(DecodeText(broken, "UTF-32"), alone);
}

}  // namespace
}  // namespace text
