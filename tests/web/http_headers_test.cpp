#include "web/http_headers.h"

#include <gtest/gtest.h>

namespace web {
namespace {

TEST(NormalizeHeaderNames, CapitalisesNamesAndDropsLinesWithoutColon) {
  EXPECT_EQ(NormalizeHeaderNames("content-type: text/html\r\nx\r\nuser-agent: A"),
            "Content-Type: text/html\r\nUser-Agent: A");
  EXPECT_EQ(NormalizeHeaderNames("x-a-b: v-w\r\n"), "X-A-B: v-w");
  EXPECT_EQ(NormalizeHeaderNames(""), "");
}

TEST(Cookies, CollectedFromSetCookieLines) {
  EXPECT_EQ(CollectSetCookies("HTTP/1.1 200 OK\r\nSet-Cookie: a=1; path=/\r\n"
                              "Set-Cookie: b=2\r\nset-cookie: c=3\r\n\r\n"),
            "a=1; b=2");
  EXPECT_EQ(CollectSetCookies("HTTP/1.1 200 OK\r\n\r\n"), "");
}

TEST(Cookies, MergeLetsReceivedWinAndDropsDeleted) {
  struct Case {
    std::string sent, received, expected;
  } cases[] = {
      {"a=1; b=2", "b=3; c=deleted", "b=3; a=1"},
      {"", "x=1", "x=1"},
      {"a=1", "", "a=1"},
      {"a=1; a=1", "b=2", "b=2; a=1"},
      {"a=1;", "b=2", "b=2; a=1"},  // a final ";" ends the list
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MergeCookies(c.sent, c.received), c.expected) << c.sent << " | " << c.received;
  }
}

TEST(HeaderValue, FirstLineStartingWithName) {
  EXPECT_EQ(HeaderValue("Accept: */*\r\nConnection: keep-alive\r\n", "Connection"), "keep-alive");
  EXPECT_EQ(HeaderValue("Accept: */*", "Connection"), "");
}

}  // namespace
}  // namespace web
