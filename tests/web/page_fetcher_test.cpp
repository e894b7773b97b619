/*
 * Tests PageFetcher against local servers. RawRecorder keeps each raw request head and body.
 * LoopbackSite serves routes over HTTP or HTTPS signed by a test CA, and Socks5Proxy records where
 * it was asked to connect. PreparePageHeaders turns a PageRequest into header text and an agent
 * string. Fetch sends the request and returns a PageResult with body, status, response headers,
 * cookies, an error and the setUp and complete flags. A plain-URL overload returns the body alone.
 * Each fetcher owns a cookie store that its threads share, and it reuses connections and pooled
 * handles unless settings say otherwise.
 */
#include "web/page_fetcher.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "support/loopback_site.h"
#include "support/test_helpers.h"
#include "text/text_ops.h"

namespace web {
namespace {

using testsupport::GetTestCertificates;
using testsupport::HeadLines;
using testsupport::LoopbackSite;
using testsupport::RawRecorder;
using testsupport::Route;

// The extra CA file is trusted in addition to the usual store. CertificatesAreVerified shows a
// fetcher without it refusing the test site.
NetworkSettings TrustTestCa() {
  NetworkSettings settings;
  settings.extraCaFile = GetTestCertificates().caFile;
  return settings;
}

// HeadLines compares the whole request head line by line. Any header added, dropped or moved fails
// here, and the Referer defaults to the URL asked for.
TEST(PageFetcher, DefaultGetSendsExactlyTheBrowserHeaders) {
  RawRecorder server;
  PageFetcher fetcher;
  const std::string url = server.Url("/s?q=a");
  EXPECT_EQ(fetcher.Fetch(url), "ok");
  ASSERT_EQ(server.Heads().size(), 1u);
  const std::string host = "127.0.0.1:" + std::to_string(server.Port());
  EXPECT_EQ(
      HeadLines(server.Heads()[0]),
      (std::vector<std::string>{"GET /s?q=a HTTP/1.1", "Host: " + host,
                                "User-Agent: Mozilla/4.0 (compatible; MSIE 9.0; Windows NT 6.1)",
                                "Accept: */*", "Referer: " + url, "Accept-Language: zh-cn"}));
}

// The scheme's case is kept in the Referer as given, while the request line carries only the path
// and query.
TEST(PageFetcher, HttpsWithUpperCaseSchemeKeepsTheUrlAsPassedInReferer) {
  LoopbackSite site(LoopbackSite::Scheme::kHttps);
  site.Serve("/s", "page");
  PageFetcher fetcher(TrustTestCa());
  const std::string url = "HTTPS://127.0.0.1:" + std::to_string(site.Port()) + "/s?q=a";
  EXPECT_EQ(fetcher.Fetch(url), "page");
  const auto request = site.LastRequest();
  EXPECT_EQ(request.RequestLine(), "GET /s?q=a HTTP/1.1");
  EXPECT_EQ(request.Header("Referer"), url);
  EXPECT_EQ(request.Header("User-Agent"), kDefaultAgent);
  EXPECT_EQ(request.Header("Accept-Language"), "zh-cn");
}

// Worked values: "accept" is normalised to "Accept" and replaces the default. The agent is the
// User-Agent value with its spaces trimmed ("  Bot/1 " gives "Bot/1"), while the header text keeps
// them. An empty User-Agent value falls back to the first header's value, "first" here. A given
// "Cookie: a=1" line is not prefixed again.
TEST(PageFetcher, HeaderTextAssembly) {
  struct Case {
    const char* name;
    PageRequest request;
    std::string headers, agent;
  };
  auto make = [](auto edit) {
    PageRequest r;
    r.url = "http://h/p";
    edit(r);
    return r;
  };
  const std::string defaults = "Accept: */*\r\nReferer: http://h/p\r\nAccept-Language: zh-cn";
  const Case cases[] = {
      {"defaults", make([](PageRequest&) {}), defaults, kDefaultAgent},
      {"caller's accept replaces the default",
       make([](PageRequest& r) { r.extraHeaders = "accept: text/html"; }),
       "Accept: text/html\r\nReferer: http://h/p\r\nAccept-Language: zh-cn", kDefaultAgent},
      {"post adds a content type", make([](PageRequest& r) { r.method = HttpVerb::kPost; }),
       defaults + "\r\nContent-Type: application/x-www-form-urlencoded", kDefaultAgent},
      {"cookie text", make([](PageRequest& r) { r.sendCookies = "a=1"; }),
       defaults + "\r\nCookie: a=1", kDefaultAgent},
      {"cookie line as given", make([](PageRequest& r) { r.sendCookies = "Cookie: a=1"; }),
       defaults + "\r\nCookie: a=1", kDefaultAgent},
      {"empty cookies send nothing", make([](PageRequest& r) { r.sendCookies = ""; }), defaults,
       kDefaultAgent},
      {"agent from the caller's line",
       make([](PageRequest& r) { r.extraHeaders = "user-agent:  Bot/1 \r\nx: y"; }),
       "User-Agent:  Bot/1 \r\nX: y\r\nAccept: */*\r\nReferer: http://h/p\r\nAccept-Language: "
       "zh-cn",
       "Bot/1"},
      {"empty agent line falls back to the first value", make([](PageRequest& r) {
         r.extraHeaders = "X: first\r\nUser-Agent:";
         r.addDefaultHeaders = false;
       }),
       "X: first\r\nUser-Agent:", "first"},
      {"no defaults, no normalising", make([](PageRequest& r) {
         r.extraHeaders = "x-a: 1\r\nbad";
         r.addDefaultHeaders = false;
         r.normalizeHeaderNames = false;
       }),
       "x-a: 1\r\nbad", kDefaultAgent},
      {"empty header text without defaults",
       make([](PageRequest& r) { r.addDefaultHeaders = false; }), "", kDefaultAgent},
  };
  for (const Case& c : cases) {
    PreparedHeaders prepared = PreparePageHeaders(c.request);
    EXPECT_EQ(prepared.headerText, c.headers) << c.name;
    EXPECT_EQ(prepared.agent, c.agent) << c.name;
  }
}

// Methods arrive as numbers through VerbFromNumber. Here 1 is POST, 2 HEAD, 3 PUT and 5 DELETE,
// while 8 and -1 fall back to GET and send no body even with post text. Non-empty postBytes win
// over postText and keep the embedded NUL, so 6 bytes go out. HEAD and PUT still send their body.
TEST(PageFetcher, VerbsAndBodies) {
  struct Case {
    int method;
    std::string postText, postBytes;
    std::string requestLine, body;
  } cases[] = {
      {8, "ignored", "", "GET /v HTTP/1.1", ""},
      {-1, "ignored", "", "GET /v HTTP/1.1", ""},
      {1, "a=1&b=2", "", "POST /v HTTP/1.1", "a=1&b=2"},
      {1, "text", std::string("by\0tes", 6), "POST /v HTTP/1.1", std::string("by\0tes", 6)},
      {2, "head body", "", "HEAD /v HTTP/1.1", "head body"},
      {2, "", "", "HEAD /v HTTP/1.1", ""},
      {3, "put", "", "PUT /v HTTP/1.1", "put"},
      {5, "", "", "DELETE /v HTTP/1.1", ""},
  };
  for (const Case& c : cases) {
    // A fresh server per case makes Heads()[0] this case's own request.
    RawRecorder server;
    PageFetcher fetcher;
    PageRequest request;
    request.url = server.Url("/v");
    request.method = VerbFromNumber(c.method);
    request.postText = c.postText;
    request.postBytes = c.postBytes;
    PageResult result = fetcher.Fetch(request);
    EXPECT_TRUE(result.setUp);
    ASSERT_EQ(server.Heads().size(), 1u) << c.method;
    EXPECT_EQ(HeadLines(server.Heads()[0])[0], c.requestLine);
    EXPECT_EQ(server.Bodies()[0], c.body) << c.method;
    // POST always states its length, and so does any other verb that sends a body.
    if (c.method == 1 || !c.body.empty()) {
      EXPECT_NE(server.Heads()[0].find("Content-Length: " + std::to_string(c.body.size())),
                std::string::npos);
    }
  }
}

TEST(PageFetcher, ErrorPagesAreReturnedLikeAnyOther) {
  LoopbackSite site;
  Route missing;
  missing.status = 404;
  missing.body = "<h1>not here</h1>";
  site.Serve("/gone", missing);
  PageFetcher fetcher;
  // An error status is still a complete fetch whose body is returned as sent.
  PageResult result = fetcher.Fetch(PageRequest{.url = site.Url("/gone")});
  EXPECT_EQ(result.body, "<h1>not here</h1>");
  EXPECT_EQ(result.httpStatus, 404);
  EXPECT_TRUE(result.complete);
  EXPECT_TRUE(result.responseHeaders.starts_with("HTTP/1.1 404"));
}

TEST(PageFetcher, RedirectsFollowedAcrossSchemesOrNot) {
  LoopbackSite plain;
  LoopbackSite secure(LoopbackSite::Scheme::kHttps);
  secure.Serve("/final", "secure page");
  plain.Redirect("/up", secure.Url("/final"));
  plain.Serve("/plain", "plain page");
  secure.Redirect("/down", plain.Url("/plain"), 301);
  PageFetcher fetcher(TrustTestCa());

  // Redirects are followed from HTTP to HTTPS, and by a 301 from HTTPS back to HTTP.
  EXPECT_EQ(fetcher.Fetch(plain.Url("/up")), "secure page");
  EXPECT_EQ(fetcher.Fetch(secure.Url("/down")), "plain page");
  // The Referer stays the URL the caller asked for.
  EXPECT_EQ(plain.LastRequest().Header("Referer"), secure.Url("/down"));

  // With redirects off, the 302 itself comes back, with its Location header naming the next URL.
  PageRequest request{.url = plain.Url("/up"), .noRedirect = true};
  PageResult result = fetcher.Fetch(request);
  EXPECT_EQ(result.httpStatus, 302);
  EXPECT_NE(result.responseHeaders.find("Location: " + secure.Url("/final")), std::string::npos);
}

TEST(PageFetcher, CookieStoreKeepsCookiesAcrossCallsAndThreads) {
  LoopbackSite site;
  Route setter;
  setter.body = "set";
  setter.headers = {{"Set-Cookie", "a=1; path=/"}, {"Set-Cookie", "b=2"}};
  site.Serve("/set", setter);
  site.Serve("/check", "check");
  PageFetcher fetcher;

  PageResult set = fetcher.Fetch(PageRequest{.url = site.Url("/set")});
  // Cookie attributes such as "path=/" are dropped; only name=value pairs are kept.
  EXPECT_EQ(set.receivedCookies, "a=1; b=2");
  // The follow-up fetch runs on another thread and still sends the stored cookies.
  std::thread([&] { fetcher.Fetch(site.Url("/check")); }).join();
  const std::string cookie = site.LastRequest().Header("Cookie");
  EXPECT_NE(cookie.find("a=1"), std::string::npos);
  EXPECT_NE(cookie.find("b=2"), std::string::npos);

  // Given cookies bypass the store: only the caller's text goes out.
  PageResult own = fetcher.Fetch(PageRequest{.url = site.Url("/check"), .sendCookies = "x=9"});
  EXPECT_EQ(site.LastRequest().Header("Cookie"), "x=9");
  // receivedCookies merges what was sent with what arrived. /check sets nothing, so here it is the
  // sent "x=9".
  EXPECT_EQ(own.receivedCookies, "x=9");
  fetcher.Fetch(PageRequest{.url = site.Url("/check"), .sendCookies = ""});
  EXPECT_FALSE(site.LastRequest().HasHeader("Cookie"));
  // ... and what such a request receives stays out of the store.
  PageResult bypassed = fetcher.Fetch(PageRequest{.url = site.Url("/set"), .sendCookies = "b=0"});
  // Sent "b=0" and received "a=1; b=2" merge with the received values winning, giving "a=1; b=2".
  // None of it reaches the store.
  EXPECT_EQ(bypassed.receivedCookies, "a=1; b=2");
  PageFetcher other;
  other.Fetch(site.Url("/check"));
  EXPECT_FALSE(site.LastRequest().HasHeader("Cookie"));  // each fetcher has its own store
}

// libcurl's allocations, counted through its memory hooks: all it made,
// and those it still holds.
std::atomic<long> curlBlocksMade{0};
std::atomic<long> curlBlocksHeld{0};

void Made() {
  ++curlBlocksMade;
  ++curlBlocksHeld;
}

// Each allocation hook forwards to the C library and counts only blocks it actually got.
void* CountedMalloc(size_t size) {
  void* p = std::malloc(size);
  if (p) Made();
  return p;
}
void CountedFree(void* p) {
  if (p) --curlBlocksHeld;
  std::free(p);
}
// realloc from null makes a new block, and realloc to size zero that returns null frees one.
// Moving or resizing an existing block leaves the count as it was.
void* CountedRealloc(void* p, size_t size) {
  void* moved = std::realloc(p, size);
  if (!p && moved) Made();
  if (p && !moved && size == 0) --curlBlocksHeld;
  return moved;
}
char* CountedStrdup(const char* text) {
  char* p = strdup(text);
  if (p) Made();
  return p;
}
void* CountedCalloc(size_t count, size_t size) {
  void* p = std::calloc(count, size);
  if (p) Made();
  return p;
}

// Fetchers that used the cookie store, each ended before the next begins:
// the blocks libcurl holds more than after the first (at most 99), or 100
// and up when the count cannot be taken. Run as a process of its own, so
// that libcurl counts its allocations from its start.
int BlocksLeftByEndedFetchers() {
  // The hooks must be installed by libcurl's global set-up before anything else starts libcurl. If
  // set-up fails, the result is 100, which fails the test.
  if (curl_global_init_mem(CURL_GLOBAL_DEFAULT, CountedMalloc, CountedFree, CountedRealloc,
                           CountedStrdup, CountedCalloc) != CURLE_OK) {
    return 100;
  }
  LoopbackSite site;
  Route setter;
  setter.body = "set";
  setter.headers = {{"Set-Cookie", "a=1; path=/"}};
  site.Serve("/set", setter);
  site.Serve("/check", "check");
  bool cookieSent = true;
  // Each call makes a fetcher, takes a cookie on one request and must send it on the next, then
  // ends it.
  const auto fetchAndEnd = [&] {
    PageFetcher fetcher;
    fetcher.Fetch(site.Url("/set"));
    fetcher.Fetch(site.Url("/check"));  // the same handle, taken again
    cookieSent = cookieSent && site.LastRequest().Header("Cookie") == "a=1";
  };
  // The first round lets libcurl's lasting caches settle, so only growth after it is counted.
  fetchAndEnd();  // libcurl's own caches settle
  const long before = curlBlocksHeld;
  // No counted allocation means libcurl was already set up without the hooks, so nothing could be
  // measured.
  if (curlBlocksMade == 0) return 101;  // libcurl was set up before the hooks
  for (int i = 0; i < 5; ++i) fetchAndEnd();
  if (!cookieSent) return 102;
  // Blocks still held beyond the baseline after five more ended fetchers, clamped to 0..99 so the
  // result fits an exit code. Zero is the passing value.
  return static_cast<int>(std::clamp(curlBlocksHeld - before, 0L, 99L));
}

// A handle going back to the pool keeps nothing of its requests.
TEST(PageFetcherDeathTest, EndedFetchersLeaveLibcurlHoldingNothing) {
  // The "threadsafe" style runs the death test in a freshly started process, so libcurl's global
  // set-up happens after the hooks. std::_Exit skips static destructors and atexit handlers, so
  // the counted result is exactly the exit code.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::_Exit(BlocksLeftByEndedFetchers()), ::testing::ExitedWithCode(0), "");
}

TEST(PageFetcher, CertificatesAreVerified) {
  LoopbackSite site(LoopbackSite::Scheme::kHttps);
  site.Serve("/x", "secret");
  PageFetcher systemOnly;
  // A refused certificate gives no body, status 0 and an incomplete result.
  PageResult refused = systemOnly.Fetch(PageRequest{.url = site.Url("/x")});
  EXPECT_EQ(refused.body, "");
  EXPECT_EQ(refused.httpStatus, 0);
  EXPECT_FALSE(refused.complete);

  NetworkSettings wrongCa;
  wrongCa.extraCaFile = GetTestCertificates().otherCaFile;
  EXPECT_EQ(PageFetcher(wrongCa).Fetch(site.Url("/x")), "");
  EXPECT_EQ(PageFetcher(TrustTestCa()).Fetch(site.Url("/x")), "secret");
  // The test CA signed a certificate for 127.0.0.1 and localhost only.
  EXPECT_EQ(
      PageFetcher(TrustTestCa()).Fetch("https://localhost:" + std::to_string(site.Port()) + "/x"),
      "secret");
}

// The first fetcher is ended before counting, and its five fetches share one connection. With
// reuse off, each of three fetches opens its own, making 1 + 3 = 4.
TEST(PageFetcher, ConnectionsStayAliveUnlessToldOtherwise) {
  LoopbackSite site;
  site.Serve("/p", "p");
  {
    PageFetcher fetcher;
    for (int i = 0; i < 5; ++i) EXPECT_EQ(fetcher.Fetch(site.Url("/p")), "p");
  }
  EXPECT_EQ(site.ConnectionCount(), 1);
  NetworkSettings fresh;
  fresh.reuseConnections = false;
  PageFetcher fetcher(fresh);
  for (int i = 0; i < 3; ++i) fetcher.Fetch(site.Url("/p"));
  EXPECT_EQ(site.ConnectionCount(), 4);
}

TEST(PageFetcher, ProxiesPlainAndSocks) {
  LoopbackSite proxy;
  proxy.Serve("/book", "via proxy");
  PageFetcher fetcher;
  // The .invalid name never resolves, so the page can only come through the proxy. The proxy sees
  // the absolute URL as the request target.
  PageRequest request{.url = "http://book.invalid/book", .proxy = proxy.Host()};
  EXPECT_EQ(fetcher.Fetch(request).body, "via proxy");
  EXPECT_EQ(proxy.LastRequest().target, "http://book.invalid/book");

  LoopbackSite site;
  site.Serve("/s", "via socks");
  testsupport::Socks5Proxy socks;
  // With socksProxy set, the proxy text is a host:port for SOCKS5. The proxy records the site's
  // address and port as its only destination.
  PageRequest socksRequest{.url = site.Url("/s"),
                           .proxy = "127.0.0.1:" + std::to_string(socks.Port()),
                           .socksProxy = true};
  EXPECT_EQ(fetcher.Fetch(socksRequest).body, "via socks");
  EXPECT_EQ(socks.Destinations(),
            std::vector<std::string>{"127.0.0.1:" + std::to_string(site.Port())});
}

TEST(PageFetcher, FailuresGiveWhatArrived) {
  LoopbackSite site;
  Route dropping;
  dropping.body = std::string(10000, 'x');
  dropping.dropAfterBytes = 3000;
  site.Serve("/drop", dropping);
  PageFetcher fetcher;
  // The route stops after 3000 of 10000 bytes. Headers did arrive, so the status is 200, but the
  // result is incomplete and holds at most what came.
  PageResult cut = fetcher.Fetch(PageRequest{.url = site.Url("/drop")});
  EXPECT_FALSE(cut.complete);
  EXPECT_LE(cut.body.size(), 3000u);
  EXPECT_EQ(cut.httpStatus, 200);
  // The plain body of a page is the whole page or nothing.
  EXPECT_EQ(fetcher.Fetch(site.Url("/drop")), "");

  // Nothing listens on port 1. The request was set up, but the connection fails with no body and
  // status 0.
  PageResult refused = fetcher.Fetch(PageRequest{.url = "http://127.0.0.1:1/x"});
  EXPECT_TRUE(refused.setUp);
  EXPECT_EQ(refused.body, "");
  EXPECT_EQ(refused.httpStatus, 0);

  // An empty URL fails before any request is made, so setUp is false.
  PageResult bad = fetcher.Fetch(PageRequest{.url = ""});
  EXPECT_FALSE(bad.setUp);
  EXPECT_EQ(bad.body, "");
}

// An option libcurl refuses (here a URL past its 8 MB limit) is a failed
// fetch with libcurl's reason, and nothing is sent.
TEST(PageFetcher, AnOptionLibcurlRefusesFailsTheFetchWithItsReason) {
  RawRecorder server;
  PageFetcher fetcher;
  PageRequest request;
  // A path of 9,000,000 bytes goes past the URL length libcurl accepts.
  request.url = server.Url("/" + std::string(9'000'000, 'a'));
  const PageResult result = fetcher.Fetch(request);
  EXPECT_FALSE(result.setUp);
  EXPECT_FALSE(result.complete);
  // The message is "cannot set up the request: " followed by libcurl's own reason text.
  EXPECT_EQ(result.error, "cannot set up the request: A libcurl function was given a bad argument");
  EXPECT_TRUE(server.Heads().empty());
  // The handle goes back to the pool and serves the next request.
  request.url = server.Url("/next");
  EXPECT_TRUE(fetcher.Fetch(request).setUp);
}

// Eight threads make ten fetches each, cycling through the eight chapters by (t + i) % 8, and all
// 80 must match. With at most eight requests in flight and connections reused, no more than eight
// connections open.
TEST(PageFetcher, ManyThreadsAtOnce) {
  LoopbackSite site;
  for (int i = 0; i < 8; ++i) site.Serve("/c" + std::to_string(i), "chapter " + std::to_string(i));
  PageFetcher fetcher;
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i) {
        int n = (t + i) % 8;
        if (fetcher.Fetch(site.Url("/c" + std::to_string(n))) == "chapter " + std::to_string(n)) {
          ++good;
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(good, 80);
  EXPECT_LE(site.ConnectionCount(), 8);
}

}  // namespace
}  // namespace web
