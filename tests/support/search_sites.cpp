#include "support/search_sites.h"

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "sources/search_adapters.h"
#include "web/url.h"

namespace testsupport {
namespace {

std::string Fixture(const std::string& name) {
  // The fixture is read in binary mode so the served bytes match the file exactly; a missing file
  // throws rather than serving an empty page.
  std::ifstream in(std::string(TOVI_FIXTURE_DIR) + "/search/" + name, std::ios::binary);
  if (!in) throw std::runtime_error("SearchSites: missing fixture " + name);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

}  // namespace

SearchSites::SearchSites(std::string query) : query_(std::move(query)) {
  for (const sources::SourceRow& row : sources::AllSources()) {
    const auto scheme = std::string(row.scheme) == "https" ? LoopbackSite::Scheme::kHttps
                                                           : LoopbackSite::Scheme::kHttp;
    // Source numbers start at 1, so index number - 1 holds that source's site and host.
    auto& site = sites_[static_cast<std::size_t>(row.number - 1)];
    site = std::make_unique<LoopbackSite>(scheme);
    // The host must be recorded before ServeResults, which builds the search URL from hosts_.
    hosts_.sources[static_cast<std::size_t>(row.number - 1)] = site->Host();
    ServeResults(row.number, ResultsRoute(row.number));
  }
}

Route SearchSites::ResultsRoute(int source) const {
  const sources::SourceRow& row = *sources::FindSource(source);
  Route route;
  // Source 5's usual page lists further pages; this one is all there is,
  // so that each source makes one request.
  route.body = Fixture(source == 5 ? "source5_single.html"
                                   : "source" + std::to_string(source) + "_results.html");
  // Sources whose search fetch is kGzipPage get their body gzipped before it is sent.
  route.gzipBody = row.searchFetch == sources::SearchFetch::kGzipPage;
  return route;
}

void SearchSites::ServeResults(int source, Route route) {
  // The query is cut off because routes match the path alone: a target of "/s?q=a" is served as
  // "/s", whatever query is sent.
  const std::string target = web::UrlPath(sources::SearchUrl(hosts_, source, query_));
  site(source).Serve(target.substr(0, target.find('?')), std::move(route));
}

void SearchSites::SetDelay(int source, std::chrono::milliseconds delay) {
  // Each change starts from the default route, so a delay replaces an earlier stall instead of
  // adding to it.
  Route route = ResultsRoute(source);
  route.delay = delay;
  ServeResults(source, std::move(route));
}

void SearchSites::Stall(int source) {
  Route route = ResultsRoute(source);
  // A value of 0 sends no body bytes and then holds the connection for stallFor, 30 s by default.
  route.stallAfterBytes = 0;
  ServeResults(source, std::move(route));
}

void SearchSites::Refuse(int source) {
  hosts_.sources[static_cast<std::size_t>(source - 1)] = "127.0.0.1:1";
}

std::vector<std::string> SearchSites::HostOptions() const {
  std::vector<std::string> options;
  for (int k = 1; k <= sources::kSourceCount; ++k) {
    options.push_back(std::to_string(k) + "=" + hosts_.sources[static_cast<std::size_t>(k - 1)]);
  }
  return options;
}

}  // namespace testsupport
