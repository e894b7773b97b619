/*
 * Checks CoverFetcher against loopback sites. A request carries only the request line and Host. A
 * picture comes back whole only after a successful and complete answer, including one reached by a
 * redirect, and every other outcome gives an empty string. A site whose certificate comes from an
 * authority the settings do not trust is refused.
 */
#include "web/cover_fetcher.h"

#include <gtest/gtest.h>

#include "support/loopback_site.h"
#include "support/test_helpers.h"

namespace web {
namespace {

std::string BookFixture(const std::string& name) {
  return testsupport::ReadFixture("books/" + name);
}

using testsupport::LoopbackSite;
using testsupport::Route;
using testsupport::TestNetwork;

// A route answering with `bytes` as a JPEG; callers change its status or cut it short afterwards.
Route Picture(std::string bytes) {
  Route route;
  route.body = std::move(bytes);
  route.contentType = "image/jpeg";
  return route;
}

// Nothing but the request line and Host: no agent, no Accept, no cookies.
TEST(CoverFetcher, SendsNoHeadersOfItsOwn) {
  // RawRecorder sends this fixed reply to each request; the reply offers a cookie, so a Cookie
  // header in the second request would show that it was kept.
  testsupport::RawRecorder recorder(
      "HTTP/1.1 200 OK\r\nContent-Length: 4\r\nSet-Cookie: a=1\r\nConnection: close\r\n\r\nJPEG");
  CoverFetcher fetcher(TestNetwork());
  // Two fetches with one fetcher, so any state kept between them would show in the second head.
  for (int i = 0; i < 2; ++i) EXPECT_EQ(fetcher.Fetch(recorder.Url("/cover/1.jpg?s=2")), "JPEG");
  const std::string head =
      "GET /cover/1.jpg?s=2 HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(recorder.Port());
  EXPECT_EQ(recorder.Heads(), (std::vector<std::string>{head, head}));
}

TEST(CoverFetcher, WholeBodyOnSuccessElseNothing) {
  const std::string jpeg = BookFixture("cover.jpg");
  LoopbackSite site(LoopbackSite::Scheme::kHttps);
  site.Serve("/ok.jpg", Picture(jpeg));
  Route gone = Picture("<html>not here</html>");
  gone.status = 404;
  site.Serve("/gone.jpg", gone);
  Route failing = Picture(jpeg);
  failing.status = 500;
  site.Serve("/error.jpg", failing);
  Route cut = Picture(jpeg);
  // A body cut short after 100 bytes must give nothing, not those 100 bytes.
  cut.dropAfterBytes = 100;
  site.Serve("/cut.jpg", cut);
  site.Redirect("/moved.jpg", "/ok.jpg");

  struct Case {
    std::string url;
    std::string bytes;
  };
  // Among the failures are a 404 whose body is HTML, a 500 that carries the picture itself, a
  // second site with no routes, and an empty URL.
  const Case cases[] = {
      {site.Url("/ok.jpg"), jpeg},
      {site.Url("/moved.jpg"), jpeg},
      {site.Url("/gone.jpg"), ""},
      {site.Url("/error.jpg"), ""},
      {site.Url("/cut.jpg"), ""},
      {LoopbackSite().Url("/ok.jpg"), ""},
      {"", ""},
  };
  CoverFetcher fetcher(TestNetwork());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(fetcher.Fetch(c.url), c.bytes);
  }
}

// Certificates are checked like everywhere else.
TEST(CoverFetcher, RefusesAnUntrustedSite) {
  LoopbackSite site(LoopbackSite::Scheme::kHttps);
  site.Serve("/ok.jpg", Picture("JPEG"));
  // The settings trust only the other authority, not the one that signed this site's certificate.
  CoverFetcher fetcher(
      web::NetworkSettings{.extraCaFile = testsupport::GetTestCertificates().otherCaFile});
  EXPECT_EQ(fetcher.Fetch(site.Url("/ok.jpg")), "");
}

}  // namespace
}  // namespace web
