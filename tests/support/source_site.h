#pragma once
// A loopback site standing in for one book source: reached with that
// source's scheme, the source's host pointing at it (the others keep their
// defaults), and the fetchers the adapters take, trusting the test
// authority. Shared by every source test.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "sources/book_pages.h"
#include "sources/search_adapters.h"
#include "sources/source_table.h"
#include "support/loopback_site.h"
#include "support/test_helpers.h"
#include "text/charset.h"
#include "text/text_ops.h"
#include "web/cover_fetcher.h"
#include "web/gzip.h"
#include "web/page_fetcher.h"
#include "web/url.h"
#include "web/winhttp_fetcher.h"

namespace testsupport {

// Names the rows of a test run once per source "Source1", "Source10" (and
// "SourceMinus1" for a negative number, as gtest names allow no '-'). The
// parameter is the source number or a case with a `source` member.
struct SourceRowName {
  static std::string For(int source) {
    return source < 0 ? "SourceMinus" + std::to_string(-source) : "Source" + std::to_string(source);
  }
  std::string operator()(const ::testing::TestParamInfo<int>& info) const {
    return For(info.param);
  }
  template <typename Case>
  std::string operator()(const ::testing::TestParamInfo<Case>& info) const {
    return For(info.param.source);
  }
};

class SourceSite {
 public:
  explicit SourceSite(int source)
      : source_(source),
        site_(std::string(sources::FindSource(source)->scheme) == "https"
                  ? LoopbackSite::Scheme::kHttps
                  : LoopbackSite::Scheme::kHttp) {
    hosts_.sources[static_cast<std::size_t>(source - 1)] = site_.Host();
  }

  int source() const { return source_; }
  const sources::SourceRow& row() const { return *sources::FindSource(source_); }
  LoopbackSite& site() { return site_; }
  const LoopbackSite& site() const { return site_; }
  const sources::SourceHosts& hosts() const { return hosts_; }
  const web::PageFetcher& fetcher() const { return pageFetcher_; }
  const web::CoverFetcher& coverFetcher() const { return coverFetcher_; }
  sources::SiteContext Context() const { return {pageFetcher_, hosts_}; }
  sources::SearchContext SearchContext() const { return {pageFetcher_, winHttpFetcher_, hosts_}; }

  std::string Url(const std::string& target) const { return site_.Url(target); }
  // `text` with "{o}" standing for the site's origin.
  std::string WithOrigin(const std::string& text) const {
    return text::ReplaceAll(text, "{o}", site_.Origin());
  }
  std::vector<std::string> WithOrigin(std::vector<std::string> lines) const {
    for (std::string& line : lines) line = WithOrigin(line);
    return lines;
  }
  // A page written as text, in the charset the source's site uses.
  std::string AsSent(const std::string& text) const {
    return row().charset == sources::PageCharset::kGbk ? text::ToGbk(text) : text;
  }

  void Serve(const std::string& path, std::string body) { site_.Serve(path, std::move(body)); }
  void Serve(const std::string& path, Route route) { site_.Serve(path, std::move(route)); }
  // Answers the search for `query` with `page`, gzipped where the source's
  // search answers come so.
  void ServeSearch(const std::string& query, std::string page) {
    Route route;
    route.body = std::move(page);
    route.gzipBody = row().searchFetch == sources::SearchFetch::kGzipPage;
    const std::string target = web::UrlPath(sources::SearchUrl(hosts_, source_, query));
    site_.Serve(target.substr(0, target.find('?')), std::move(route));
  }
  sources::SearchOutcome Search(const std::string& query) const {
    return sources::RunSearch(SearchContext(), source_, query);
  }
  std::vector<std::string> RequestTargets() const {
    std::vector<std::string> targets;
    for (const RecordedRequest& request : site_.Requests()) targets.push_back(request.target);
    return targets;
  }

 private:
  int source_;
  LoopbackSite site_;
  sources::SourceHosts hosts_ = sources::SourceHosts::Defaults();
  web::PageFetcher pageFetcher_{TestNetwork()};
  web::WinHttpFetcher winHttpFetcher_{TestNetwork()};
  web::CoverFetcher coverFetcher_{TestNetwork()};
};

}  // namespace testsupport
