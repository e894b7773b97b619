#include "web/url.h"

#include <gtest/gtest.h>

#include "web/charset.h"

namespace web {
namespace {

TEST(UrlSplitting, HostPortAndPath) {
  struct Case {
    std::string url, host, hostWithPort;
    int port;
    std::string path;
  } cases[] = {
      {"https://Book.Example.com/s?q=a", "book.example.com", "book.example.com", 443, "/s?q=a"},
      {"HTTPS://book.example.com/s?q=a#top", "book.example.com", "book.example.com", 443,
       "/s?q=a#top"},
      {"http://www.example.com:8080", "www.example.com", "www.example.com:8080", 8080, "/"},
      {"www.example.com/a", "www.example.com", "www.example.com", 80, "/a"},
      {"http://127.0.0.1:5000/x/y.html", "127.0.0.1", "127.0.0.1:5000", 5000, "/x/y.html"},
      // A host that also occurs inside the scheme name.
      {"http://t/p", "t", "t", 80, "/p"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(UrlHost(c.url), c.host) << c.url;
    EXPECT_EQ(UrlHost(c.url, true), c.hostWithPort) << c.url;
    EXPECT_EQ(UrlPort(c.url), c.port) << c.url;
    EXPECT_EQ(UrlPath(c.url), c.path) << c.url;
  }
  EXPECT_TRUE(IsHttpsUrl("HTTPS://x"));
  EXPECT_FALSE(IsHttpsUrl("http://x"));
}

TEST(UrlEncode, ThreeEncodings) {
  struct Case {
    std::string text;
    bool keepUnreserved, utf8;
    std::string expected;
  } cases[] = {
      {"a b", true, true, "a+b"},         {"a b", false, true, "%61+%62"},
      {"中", true, true, "%E4%B8%AD"},    {"中", true, false, "%D6%D0"},
      {"中", false, false, "%D6%D0"},     {"a~b!", true, true, "a%7Eb%21"},
      {"-._'()*", true, true, "-._'()*"}, {"", true, true, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(UrlEncode(c.text, c.keepUnreserved, c.utf8), c.expected) << c.text;
  }
}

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
}  // namespace web
