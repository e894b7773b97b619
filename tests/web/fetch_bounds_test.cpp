// What every fetcher puts up with from a site, and no more: answers too
// large, too slow or never ending end as failed fetches; a fetch can be
// cancelled; certificates and schemes are checked; the environment's proxy
// variables are not followed.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>

#include "support/loopback_site.h"
#include "support/test_helpers.h"
#include "support/wait_for.h"
#include "web/cover_fetcher.h"
#include "web/page_fetcher.h"
#include "web/winhttp_fetcher.h"

namespace web {
namespace {

using namespace std::chrono_literals;
using testsupport::LoopbackSite;
using testsupport::RawRecorder;
using testsupport::Route;

// Small size bounds. The time bound ends trickles and stalls; an answer
// that a size bound ends, or that is whole, may take as long as the
// machine needs, so its failure is the size bound's and no clock's.
constexpr long kShortTime = 600;
// Long enough that an answer ended by a size bound is never ended first by the clock, even on a
// busy machine.
constexpr long kAnyTime = 120'000;
// Settings that trust the test authority, allow 64 KiB of body and 16 KiB of headers, and take the
// given total time; the checks below compare against these same figures.
NetworkSettings Bounded(long totalTimeoutMs = kAnyTime) {
  NetworkSettings settings = testsupport::TestNetwork();
  settings.maxBodyBytes = 64 * 1024;
  settings.maxHeaderBytes = 16 * 1024;
  settings.totalTimeoutMs = totalTimeoutMs;
  return settings;
}

// What each of the three fetchers makes of one URL.
struct Outcome {
  bool complete;
  std::string body;
  std::string error;
};
// One of each fetcher, all built from the same settings, so each case meets all three under the
// same bounds.
struct Fetchers {
  explicit Fetchers(const NetworkSettings& settings)
      : page(settings), winHttp(settings), cover(settings) {}
  // `cancel` may be null; otherwise it is the flag a caller sets to end the fetch early.
  Outcome Page(const std::string& url, const std::atomic<bool>* cancel = nullptr) const {
    PageResult r = page.Fetch(PageRequest{.url = url, .cancel = cancel});
    return {r.complete, r.body, r.error};
  }
  Outcome WinHttp(const std::string& url) const {
    WinHttpResult r = winHttp.Fetch(WinHttpRequest{.url = url});
    // The WinHttp result's responseBytes is taken as the body.
    return {r.complete, r.responseBytes, r.error};
  }
  PageFetcher page;
  WinHttpFetcher winHttp;
  CoverFetcher cover;
};

// One way a site oversteps a bound, the text the page fetcher's error must contain, whether bytes
// that came before the bound may be kept, and the total time to allow.
struct BoundCase {
  const char* name;
  Route route;
  std::string error;  // what the page fetcher reports
  // True only for the rows the clock ends, where a partial body up to the cap may remain; false
  // means the body must be empty.
  bool keepsWhatCame;
  long totalTimeoutMs = kAnyTime;
};
// gtest prints a parameter with this instead of its raw bytes, so a failing row shows just its
// name.
void PrintTo(const BoundCase& c, std::ostream* out) {
  *out << c.name;
}

// A body of `bytes` 'x' characters; every other field of the route keeps its default.
Route Sized(std::size_t bytes) {
  Route r;
  r.body = std::string(bytes, 'x');
  return r;
}

class FetchBoundsTest : public ::testing::TestWithParam<BoundCase> {};

// Each row meets all three fetchers in turn, on the same site.
TEST_P(FetchBoundsTest, EndsAsAFailedFetch) {
  const BoundCase& c = GetParam();
  LoopbackSite site;
  site.Serve("/p", c.route);
  const Fetchers fetchers(Bounded(c.totalTimeoutMs));

  const auto start = std::chrono::steady_clock::now();
  const Outcome page = fetchers.Page(site.Url("/p"));
  // Only the rows given kShortTime are timed. With 50 ms of slack, a fetch that ends at 551 ms
  // passes and one that ends at 549 ms fails.
  if (c.totalTimeoutMs == kShortTime) {
    // Given up by the time bound, not before it (curl's clock may be a
    // millisecond or so ahead of ours).
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(kShortTime - 50));
  }
  EXPECT_FALSE(page.complete);
  EXPECT_NE(page.error.find(c.error), std::string::npos) << page.error;
  // Whatever is kept never exceeds the 64 KiB body cap.
  EXPECT_LE(page.body.size(), 64u * 1024);
  if (!c.keepsWhatCame) {
    EXPECT_EQ(page.body, "");
  }

  const Outcome winHttp = fetchers.WinHttp(site.Url("/p"));
  EXPECT_FALSE(winHttp.complete);
  EXPECT_LE(winHttp.body.size(), 64u * 1024);
  // The cover fetcher reports no error, so its failure is an empty string.
  EXPECT_EQ(fetchers.cover.Fetch(site.Url("/p")), "");
}

// 100 KiB in 16-byte chunks sent 20 ms apart comes to 800 bytes a second. Reaching the 64 KiB cap
// would take over 80 s, so the 600 ms clock ends it first.
Route Trickle() {
  Route r = Sized(100 * 1024);
  r.chunkBytes = 16;
  r.chunkPause = 20ms;  // a few hundred bytes a second: never silent, never done
  return r;
}
// The body never ends, so only the size cap can stop it; its row expects "larger".
Route Endless() {
  Route r = Sized(8 * 1024);
  r.endless = true;
  return r;
}
// Sends 1000 of its 32 KiB and then nothing more, so only the clock or cancelling ends the fetch.
Route Stall() {
  Route r = Sized(32 * 1024);
  r.stallAfterBytes = 1000;
  return r;
}

// RowName gives each row its `name`, for example BodyAboveTheCap.
INSTANTIATE_TEST_SUITE_P(
    , FetchBoundsTest,
    ::testing::Values(BoundCase{"BodyAboveTheCap", Sized(64 * 1024 + 1), "larger", false},
                      BoundCase{"AnswerWithoutEnd", Endless(), "larger", false},
                      BoundCase{"Trickle", Trickle(), "Timeout", true, kShortTime},
                      BoundCase{"StallMidBody", Stall(), "Timeout", true, kShortTime}),
    testsupport::RowName());

// The cap itself is allowed: exactly 65536 bytes comes back whole, and one byte more (the first
// row above) fails.
TEST(FetchBounds, BodyAtTheCapIsWhole) {
  LoopbackSite site;
  site.Serve("/p", Sized(64 * 1024));
  const Fetchers fetchers(Bounded());
  const Outcome page = fetchers.Page(site.Url("/p"));
  EXPECT_TRUE(page.complete) << page.error;
  EXPECT_EQ(page.body.size(), 64u * 1024);
  EXPECT_TRUE(fetchers.WinHttp(site.Url("/p")).complete);
  EXPECT_EQ(fetchers.cover.Fetch(site.Url("/p")).size(), 64u * 1024);
}

// Each padding line is 113 bytes, and lines are added until the head passes 40 KiB. That is more
// than twice the 16 KiB header cap, in front of a two-byte body.
TEST(FetchBounds, HeadersAboveTheCapFail) {
  std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n";
  while (head.size() < 40 * 1024) head += "X-Padding: " + std::string(100, 'p') + "\r\n";
  // RawRecorder sends this exact reply, so the oversized head reaches the fetchers unchanged.
  RawRecorder server(head + "\r\nok");
  const Fetchers fetchers(Bounded());
  const Outcome page = fetchers.Page(server.Url("/"));
  EXPECT_FALSE(page.complete);
  EXPECT_NE(page.error.find("headers"), std::string::npos) << page.error;
  EXPECT_FALSE(fetchers.WinHttp(server.Url("/")).complete);
  EXPECT_EQ(fetchers.cover.Fetch(server.Url("/")), "");
}

// With a 120 s total bound, only the cancel flag can end this fetch quickly.
TEST(FetchBounds, CancellingEndsAStalledFetch) {
  LoopbackSite site;
  site.Serve("/p", Stall());
  const Fetchers fetchers(Bounded());
  std::atomic<bool> cancel{false};
  auto fetch =
      std::async(std::launch::async, [&] { return fetchers.Page(site.Url("/p"), &cancel); });
  // It waits on the site, which has the request.
  ASSERT_TRUE(testsupport::WaitFor([&] { return !site.Requests().empty(); }));
  // Still running after 300 ms: the stall is holding it, so whatever ends it next must be the
  // flag.
  EXPECT_EQ(fetch.wait_for(300ms), std::future_status::timeout);
  cancel = true;
  // 30 s is far below the 120 s bound, so readiness within it comes from cancelling.
  ASSERT_EQ(fetch.wait_for(30s), std::future_status::ready);
  const Outcome page = fetch.get();
  EXPECT_FALSE(page.complete);
  EXPECT_EQ(page.error, "cancelled");

  // A flag set before the fetch starts: nothing waits at all.
  EXPECT_EQ(fetchers.Page(site.Url("/p"), &cancel).error, "cancelled");
}

// Sets environment variables for one scope.
class ScopedEnvironment {
 public:
  // Records the old value, or that the variable was unset, before overwriting it.
  void Set(const char* name, const std::string& value) {
    const char* old = std::getenv(name);
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    setenv(name, value.c_str(), 1);
  }
  // Puts back each saved value and unsets each variable that had none.
  ~ScopedEnvironment() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Every proxy variable points at a recorder, and the empty no_proxy and NO_PROXY exempt no host,
// so a page that arrives from the site directly shows the variables were ignored.
TEST(FetchBounds, ProxyVariablesOfTheEnvironmentAreNotFollowed) {
  RawRecorder proxy;
  ScopedEnvironment environment;
  const std::string proxyUrl = "http://127.0.0.1:" + std::to_string(proxy.Port());
  for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"}) {
    environment.Set(name, proxyUrl);
  }
  environment.Set("no_proxy", "");
  environment.Set("NO_PROXY", "");
  LoopbackSite site;
  site.Serve("/p", "page");
  const Fetchers fetchers(testsupport::TestNetwork());
  EXPECT_EQ(fetchers.Page(site.Url("/p")).body, "page");
  EXPECT_EQ(fetchers.WinHttp(site.Url("/p")).body, "page");
  EXPECT_EQ(fetchers.cover.Fetch(site.Url("/p")), "page");
  // One request per fetcher reached the site itself, and none reached the proxy.
  EXPECT_EQ(site.Requests().size(), 3u);
  EXPECT_TRUE(proxy.Heads().empty());
}

// The certificate the site presents, and whether the settings trust the authority that signs test
// certificates.
struct RefusalCase {
  const char* name;
  LoopbackSite::Certificate certificate;
  bool trustTestAuthority;
};

class TlsRefusalTest : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(TlsRefusalTest, RefusesTheSite) {
  const RefusalCase& c = GetParam();
  // `{}` leaves the second constructor argument at its default.
  LoopbackSite site(LoopbackSite::Scheme::kHttps, {}, c.certificate);
  site.Serve("/p", "secret");
  NetworkSettings settings = testsupport::TestNetwork();
  // With otherCaFile in place of the test authority, even the good certificate has an unknown
  // signer.
  if (!c.trustTestAuthority) settings.extraCaFile = testsupport::GetTestCertificates().otherCaFile;
  const Fetchers fetchers(settings);
  const Outcome page = fetchers.Page(site.Url("/p"));
  EXPECT_FALSE(page.complete);
  EXPECT_EQ(page.body, "");
  EXPECT_EQ(fetchers.WinHttp(site.Url("/p")).body, "");
  EXPECT_EQ(fetchers.cover.Fetch(site.Url("/p")), "");
  // Each refusal comes before any request reaches the site.
  EXPECT_TRUE(site.Requests().empty());
}

INSTANTIATE_TEST_SUITE_P(
    , TlsRefusalTest,
    ::testing::Values(RefusalCase{"UnknownAuthority", LoopbackSite::Certificate::kGood, false},
                      RefusalCase{"WrongHostName", LoopbackSite::Certificate::kWrongHost, true},
                      RefusalCase{"Expired", LoopbackSite::Certificate::kExpired, true}),
    testsupport::RowName());

// Redirects to schemes other than http and https, and a redirect that points to itself, all end as
// failed fetches.
TEST(FetchBounds, RedirectsLeaveHttpAndHttpsForNothingElse) {
  LoopbackSite site;
  site.Redirect("/ftp", "ftp://127.0.0.1/book.txt");
  site.Redirect("/file", "file:///etc/passwd");
  // /loop points to itself, so following it never reaches a page; the fetch must fail anyway.
  site.Redirect("/loop", "/loop");
  const Fetchers fetchers(testsupport::TestNetwork());
  for (const char* path : {"/ftp", "/file", "/loop"}) {
    SCOPED_TRACE(path);
    const Outcome page = fetchers.Page(site.Url(path));
    EXPECT_FALSE(page.complete);
    // Lines of /etc/passwd start with "root:", so none of that file may appear in the body.
    EXPECT_EQ(page.body.find("root:"), std::string::npos);
    EXPECT_FALSE(fetchers.WinHttp(site.Url(path)).complete);
  }
}

}  // namespace
}  // namespace web
