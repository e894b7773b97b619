#include "text/charset.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace text
