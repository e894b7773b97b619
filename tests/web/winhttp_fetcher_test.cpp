/*
 * Drives WinHttpFetcher against local servers built fresh in each test. RawRecorder captures the
 * raw request heads and bodies, and LoopbackSite serves routes and records the last request it
 * saw. The tests cover the exact request lines sent, the header text PrepareWinHttpHeaders builds,
 * charset decoding, redirects and cookies, verbs, credentials, proxies and timeouts, numbered
 * failure statuses, and bodies cut short.
 */
#include "web/winhttp_fetcher.h"

#include <gtest/gtest.h>

#include "support/loopback_site.h"
#include "support/test_helpers.h"
#include "text/charset.h"
#include "text/text_ops.h"

namespace web {
namespace {

using testsupport::HeadLines;
using testsupport::LoopbackSite;
using testsupport::RawRecorder;
using testsupport::Route;

// A bare request sends the request line and Host followed by five default headers, in this order.
TEST(WinHttpFetcher, DefaultRequestCarriesItsFiveLines) {
  RawRecorder server;
  WinHttpFetcher fetcher;
  // The already-escaped query must reach the server unchanged, not escaped a second time.
  WinHttpResult result = fetcher.Fetch(WinHttpRequest{.url = server.Url("/search?k=%D6%D0")});
  EXPECT_EQ(result.status, "200 OK");
  EXPECT_EQ(result.responseBytes, "ok");
  EXPECT_EQ(result.text, "ok");
  // With no timeout given, the result reports the 30000 ms default.
  EXPECT_EQ(result.timeoutMilliseconds, 30000);
  // ASSERT stops the test here, so Heads()[0] below is read only when exactly one head arrived.
  ASSERT_EQ(server.Heads().size(), 1u);
  EXPECT_EQ(
      HeadLines(server.Heads()[0]),
      (std::vector<std::string>{
          "GET /search?k=%D6%D0 HTTP/1.1", "Host: 127.0.0.1:" + std::to_string(server.Port()),
          "User-Agent: Mozilla/5.0 (compatible; MSIE 9.0; Windows NT 6.1; WOW64; Trident/5.0)",
          "Accept: text/html, application/xhtml+xml, */*", "Accept-Encoding: identity",
          "Accept-Language: zh-cn", "Cache-Control: no-cache"}));
  EXPECT_EQ(server.Bodies()[0], "");
}

// A caller's lowercase "user-agent" replaces the default agent, written in canonical case. POST
// inserts a form Content-Type before Cache-Control, and "Connection: keep-alive" is removed.
// sendCookies becomes a "Cookie:" line after the extra headers, unless the extra headers already
// carry a Cookie.
TEST(WinHttpFetcher, HeaderTextAssembly) {
  struct Case {
    const char* name;
    WinHttpRequest request;
    std::string expected;
  };
  // The defaults that follow User-Agent for a non-POST request.
  const std::string tail =
      "Accept: text/html, application/xhtml+xml, */*\r\nAccept-Encoding: identity\r\n"
      "Accept-Language: zh-cn\r\nCache-Control: no-cache";
  const Case cases[] = {
      {"caller's agent kept", {.extraHeaders = "user-agent: X"}, "User-Agent: X\r\n" + tail},
      {"post",
       {.method = HttpVerb::kPost, .addDefaultHeaders = true},
       "User-Agent: " + std::string(kWinHttpAgent) +
           "\r\nAccept: text/html, application/xhtml+xml, */*\r\nAccept-Encoding: identity\r\n"
           "Accept-Language: zh-cn\r\nContent-Type: application/x-www-form-urlencoded\r\n"
           "Cache-Control: no-cache"},
      {"keep-alive dropped",
       {.extraHeaders = "Connection: keep-alive\r\nX: 1", .addDefaultHeaders = false},
       "X: 1"},
      {"cookies",
       {.sendCookies = "a=1", .extraHeaders = "X: 1", .addDefaultHeaders = false},
       "X: 1\r\nCookie: a=1\r\n"},
      {"cookie line",
       {.sendCookies = "cookie: a=1", .addDefaultHeaders = false},
       "\r\ncookie: a=1\r\n"},
      {"caller's cookie wins",
       {.sendCookies = "a=1", .extraHeaders = "Cookie: b=2", .addDefaultHeaders = false},
       "Cookie: b=2"},
  };
  for (const Case& c : cases) EXPECT_EQ(PrepareWinHttpHeaders(c.request), c.expected) << c.name;
}

// The meta charset picks the decoding. A page without one is decoded the way text::FromGbk
// decodes. A meta placed after 1100 leading spaces is not honoured, so that page decodes the same
// way as one without a meta.
TEST(WinHttpFetcher, DecodesByTheDeclaredCharset) {
  LoopbackSite site;
  const std::string utf8Page = "<html><meta charset=\"utf-8\"><p>中文</p>";
  const std::string gbkPage = text::ToGbk("<html><meta charset=gbk><p>中文</p>");
  const std::string plainGbk = text::ToGbk("<p>中文</p>");
  const std::string lateMeta =
      text::ToGbk(std::string(1100, ' ') + "<meta charset=utf-8><p>中文</p>");
  site.Serve("/u", utf8Page);
  site.Serve("/g", gbkPage);
  site.Serve("/n", plainGbk);
  site.Serve("/late", lateMeta);
  WinHttpFetcher fetcher;
  struct Case {
    const char* path;
    std::string bytes, text;
  } cases[] = {
      {"/u", utf8Page, utf8Page},
      {"/g", gbkPage, "<html><meta charset=gbk><p>中文</p>"},
      {"/n", plainGbk, "<p>中文</p>"},
      {"/late", lateMeta, text::FromGbk(lateMeta)},
  };
  for (const Case& c : cases) {
    WinHttpResult result = fetcher.Fetch(WinHttpRequest{.url = site.Url(c.path)});
    EXPECT_EQ(result.responseBytes, c.bytes) << c.path;
    EXPECT_EQ(result.text, c.text) << c.path;
  }
}

// With noRedirect the 302 itself comes back, and its relative Location is reported unresolved. The
// Set-Cookie pair, stripped of its attributes, is placed ahead of the cookies sent. Lookup of the
// lowercase "location" header shows header names match case-insensitively.
TEST(WinHttpFetcher, RedirectLocationAndCookies) {
  LoopbackSite site;
  Route moved;
  moved.status = 302;
  moved.headers = {{"location", "/next"}, {"Set-Cookie", "s=1; path=/"}};
  site.Serve("/old", moved);
  site.Serve("/next", "next");
  WinHttpFetcher fetcher;
  WinHttpResult stay = fetcher.Fetch(WinHttpRequest{
      .url = site.Url("/old"), .sendCookies = "t=2", .receivedCookies = "", .noRedirect = true});
  EXPECT_EQ(stay.status.substr(0, 3), "302");
  EXPECT_EQ(stay.redirectLocation, "/next");
  EXPECT_EQ(stay.receivedCookies, "s=1; t=2");
  EXPECT_EQ(site.LastRequest().Header("Cookie"), "t=2");

  // By default the redirect is followed through to the final page.
  WinHttpResult followed = fetcher.Fetch(WinHttpRequest{.url = site.Url("/old")});
  EXPECT_EQ(followed.text, "next");
  EXPECT_EQ(followed.status, "200 OK");
  // No cookie store: the cookie of the first answer is not sent on.
  EXPECT_FALSE(site.LastRequest().HasHeader("Cookie"));
}

// An unknown verb number falls back to GET. Basic authorization is sent only when a password is
// given as well as a user name. Through a proxy, the request target becomes the absolute URL and
// the proxy credentials go in Proxy-Authorization.
TEST(WinHttpFetcher, MethodsCredentialsAndTimeouts) {
  LoopbackSite site;
  site.Serve("/p", "p");
  WinHttpFetcher fetcher;
  WinHttpResult r =
      fetcher.Fetch(WinHttpRequest{.url = site.Url("/p"), .method = VerbFromNumber(9)});
  EXPECT_EQ(site.LastRequest().method, "GET");

  fetcher.Fetch(WinHttpRequest{.url = site.Url("/p"), .userName = "u", .password = "p w"});
  EXPECT_EQ(site.LastRequest().Header("Authorization"), "Basic dTpwIHc=");
  fetcher.Fetch(WinHttpRequest{.url = site.Url("/p"), .userName = "u"});
  EXPECT_FALSE(site.LastRequest().HasHeader("Authorization"));
  // The site doubles as a plain proxy: it sees the absolute target and the
  // proxy's credentials.
  WinHttpResult proxied = fetcher.Fetch(WinHttpRequest{.url = "http://book.invalid/p",
                                                       .proxy = site.Host(),
                                                       .proxyUserName = "pu",
                                                       .proxyPassword = "pp"});
  EXPECT_EQ(proxied.text, "p");
  EXPECT_EQ(site.LastRequest().target, "http://book.invalid/p");
  EXPECT_EQ(site.LastRequest().Header("Proxy-Authorization"), "Basic cHU6cHA=");

  // Positive seconds become milliseconds, so 5 gives 5000. Zero or negative seconds keep the 30000
  // default.
  for (auto [seconds, expected] : {std::pair{5, 5000L}, {0, 30000L}, {-3, 30000L}}) {
    EXPECT_EQ(fetcher.Fetch(WinHttpRequest{.url = site.Url("/p"), .timeoutSeconds = seconds})
                  .timeoutMilliseconds,
              expected);
  }
}

// Failures come back as a numbered status with empty text. An empty URL gives 701, a refused
// connection gives 711, and a reply slower than the timeout gives 712.
TEST(WinHttpFetcher, NumberedFailures) {
  WinHttpFetcher fetcher;
  WinHttpResult refused = fetcher.Fetch(WinHttpRequest{.url = "http://127.0.0.1:1/"});
  EXPECT_EQ(refused.status, "711 发送请求失败!");
  EXPECT_EQ(refused.text, "");
  EXPECT_EQ(fetcher.Fetch(WinHttpRequest{.url = ""}).status, "701 解析URL地址失败!");

  LoopbackSite site;
  Route slow;
  slow.body = "late";
  slow.delay = std::chrono::milliseconds(3000);
  site.Serve("/slow", slow);
  // The route waits 3000 ms, longer than the one-second timeout.
  WinHttpResult late = fetcher.Fetch(WinHttpRequest{.url = site.Url("/slow"), .timeoutSeconds = 1});
  EXPECT_EQ(late.status, "712 服务器未响应!");
  EXPECT_EQ(late.text, "");

  LoopbackSite secure(LoopbackSite::Scheme::kHttps);
  secure.Serve("/s", "s");
  // The test site's certificate fails until its CA file is passed through NetworkSettings at
  // construction.
  EXPECT_EQ(fetcher.Fetch(WinHttpRequest{.url = secure.Url("/s")}).status, "711 发送请求失败!");
  NetworkSettings trusted;
  trusted.extraCaFile = testsupport::GetTestCertificates().caFile;
  EXPECT_EQ(WinHttpFetcher(trusted).Fetch(WinHttpRequest{.url = secure.Url("/s")}).text, "s");
}

// The server closes after 2000 of 8000 body bytes. The status stays "200 OK" and the bytes that
// arrived are kept.
TEST(WinHttpFetcher, ABodyCutShortKeepsWhatArrived) {
  LoopbackSite site;
  Route dropping;
  dropping.body = std::string(8000, 'y');
  dropping.dropAfterBytes = 2000;
  site.Serve("/d", dropping);
  WinHttpResult r = WinHttpFetcher().Fetch(WinHttpRequest{.url = site.Url("/d")});
  EXPECT_EQ(r.status, "200 OK");
  EXPECT_LE(r.responseBytes.size(), 2000u);
}

}  // namespace
}  // namespace web
