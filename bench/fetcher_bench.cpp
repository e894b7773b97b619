// Requests per second of PageFetcher against the loopback sites, with a new
// connection per call versus connections kept alive, over HTTP and HTTPS.
//
//   fetcher_bench [requests]

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/loopback_site.h"
#include "web/page_fetcher.h"

namespace {

using testsupport::LoopbackSite;

// Builds a fetcher with the given reuse setting, times `requests` fetches of the 20000-byte page,
// prints the rate and how many connections the site saw during the timed loop, and returns
// requests per second.
double Measure(LoopbackSite& site, bool reuse, int requests, bool https) {
  web::NetworkSettings settings;
  settings.reuseConnections = reuse;
  if (https) settings.extraCaFile = testsupport::GetTestCertificates().caFile;
  web::PageFetcher fetcher(settings);
  const std::string url = site.Url("/chapter");
  // The warm-up fetch lies outside both the timer and the connection count, so the first
  // connection is not charged to either measurement.
  fetcher.Fetch(url);  // warm-up
  const int connectionsBefore = site.ConnectionCount();
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < requests; ++i) {
    // Any body but the 20000 bytes served at "/chapter" ends the program with exit 1, so a failed
    // fetch cannot pass for a fast one.
    if (fetcher.Fetch(url).size() != 20000) {
      std::fprintf(stderr, "unexpected body\n");
      std::exit(1);
    }
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%-5s %-16s %6d requests  %8.0f requests/s  %5d connections\n",
              https ? "https" : "http", reuse ? "kept alive" : "new connection", requests,
              requests / seconds, site.ConnectionCount() - connectionsBefore);
  return requests / seconds;
}

}  // namespace

int main(int argc, char** argv) {
  // atoi gives 0 for a non-numeric argument, so no timed requests run and the printed rate is 0.
  const int requests = argc > 1 ? std::atoi(argv[1]) : 2000;
  for (bool https : {false, true}) {
    // Both measurements of a scheme share one site; the connection figures stay separate because
    // Measure prints only the difference across its own loop.
    LoopbackSite site(https ? LoopbackSite::Scheme::kHttps : LoopbackSite::Scheme::kHttp);
    site.Serve("/chapter", std::string(20000, 'x'));
    Measure(site, false, requests, https);
    Measure(site, true, requests, https);
  }
  return 0;
}
