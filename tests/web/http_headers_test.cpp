#include "web/http_headers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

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

// A response can hide a lone CR or LF inside a header line; the cookie text
// is sent back on a header line and never carries one. Removing the
// "Set-Cookie:" between a CR and an LF must not join them either.
TEST(Cookies, NeverCarryALineBreak) {
  struct Case {
    std::string block, expected;
  } cases[] = {
      {"Set-Cookie: \rSet-Cookie:\n", ""},
      {"Set-Cookie: x=1\rSet-Cookie:\nEvil: 1\r\n", "x=1"},
      {"Set-Cookie: a=1\nEvil: 2; path=/\r\nSet-Cookie: b=2\r\n", "a=1; b=2"},
      {"Set-Cookie: c=3 \r; path=/\r\n", "c=3"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CollectSetCookies(c.block), c.expected) << testing::PrintToString(c.block);
  }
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

// Whole seconds or an HTTP date (in any of its three forms), against a fixed
// "now": Sun, 06 Nov 1994 08:49:37 GMT.
TEST(RetryAfter, SecondsOrDateCappedAtADay) {
  const auto now = std::chrono::system_clock::from_time_t(784111777);
  using std::chrono::seconds;
  struct Case {
    std::string headers;
    std::optional<seconds> wait;
  } cases[] = {
      {"HTTP/1.1 503 Busy\r\nRetry-After: 120\r\n\r\n", seconds(120)},
      {"retry-after:\t0 \r\n", seconds(0)},
      {"RETRY-AFTER: 7\r\nRetry-After: 9\r\n", seconds(7)},
      {"Retry-After: 99999999999999999999\r\n", seconds(86400)},
      {"Retry-After: 90000\r\n", seconds(86400)},
      {"Retry-After: Sun, 06 Nov 1994 08:49:47 GMT\r\n", seconds(10)},   // IMF-fixdate
      {"Retry-After: Sunday, 06-Nov-94 08:50:37 GMT\r\n", seconds(60)},  // RFC 850
      {"Retry-After: Sun Nov  6 08:49:40 1994\r\n", seconds(3)},         // asctime
      {"Retry-After: Sat, 05 Nov 1994 08:49:37 GMT\r\n", seconds(0)},    // already past
      {"Retry-After: Sun, 06 Nov 2094 08:49:37 GMT\r\n", seconds(86400)},
      {"Retry-After: -5\r\n", std::nullopt},
      {"Retry-After: 1.5\r\n", std::nullopt},
      {"Retry-After: soon\r\n", std::nullopt},
      {"Retry-After:\r\n", std::nullopt},
      {"X-Retry-After: 5\r\nRetry-After-Ms: 5\r\n", std::nullopt},
      {"HTTP/1.1 200 OK\r\n\r\n", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RetryAfter(c.headers, now), c.wait) << c.headers;
  }
}

}  // namespace
}  // namespace web
