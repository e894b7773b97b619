/*
 * Serves one book source's pages on a loopback site and builds a SiteContext whose host table
 * points that source at the site, so the book-page code under test fetches from it. BookSite picks
 * http or https to match SourceScheme for the source. It then overwrites that source's slot in the
 * default SourceHosts and keeps a PageFetcher that also trusts the test CA file. Pages must be
 * served before the code under test runs. BookFixture, TestNetwork and Texts read fixture files,
 * build those network settings and flatten messages so whole lists compare in one assertion.
 */
#pragma once
// A loopback site standing in for one book source, with the fixture pages of
// tests/fixtures/books, for the book-page tests.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "common/message.h"
#include "sources/book_pages.h"
#include "support/loopback_site.h"
#include "web/page_fetcher.h"
#include "web/text_ops.h"

namespace sources::booktest {

inline std::string BookFixture(const std::string& name) {
  // Binary mode keeps the file's bytes as they are, so a GBK page reaches the site unchanged.
  std::ifstream in(std::string(TOVI_FIXTURE_DIR) + "/books/" + name, std::ios::binary);
  // A missing file is a non-fatal failure naming the file; the test goes on with whatever was
  // read.
  EXPECT_TRUE(in) << name;
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline web::NetworkSettings TestNetwork() {
  // The extra CA file lets the fetcher accept the loopback site's test certificate when the source
  // uses https.
  return {.extraCaFile = testsupport::GetTestCertificates().caFile};
}

// "text|title|icon" per message.
inline std::vector<std::string> Texts(const common::Messages& messages) {
  std::vector<std::string> texts;
  for (const common::Message& m : messages) {
    texts.push_back(m.text + "|" + m.title + "|" + common::IconName(m.icon));
  }
  return texts;
}

class BookSite {
 public:
  explicit BookSite(int source)
      : source_(source),
        site_(std::string(SourceScheme(source)) == "https"
                  ? testsupport::LoopbackSite::Scheme::kHttps
                  : testsupport::LoopbackSite::Scheme::kHttp) {
    // Source numbers start at 1, so source 3 writes slot 2. A number outside the table's range
    // would write out of bounds.
    hosts_.sources[static_cast<size_t>(source - 1)] = site_.Host();
  }

  void Serve(const std::string& path, std::string body) { site_.Serve(path, std::move(body)); }
  void Serve(const std::string& path, testsupport::Route route) {
    site_.Serve(path, std::move(route));
  }

  SiteContext Context() const { return {fetcher_, hosts_}; }
  const web::PageFetcher& fetcher() const { return fetcher_; }
  int source() const { return source_; }
  testsupport::LoopbackSite& site() { return site_; }
  std::string Url(const std::string& path) const { return site_.Url(path); }
  // `text` with "{o}" standing for the site's origin.
  std::string WithOrigin(const std::string& text) const {
    // For example, "{o}/book/1.html" becomes the site's origin followed by "/book/1.html".
    return web::ReplaceAll(text, "{o}", site_.Origin());
  }

 private:
  int source_;
  testsupport::LoopbackSite site_;
  SourceHosts hosts_ = SourceHosts::Defaults();
  // Declared after hosts_ and site_, so it is built last.
  web::PageFetcher fetcher_{TestNetwork()};
};

}  // namespace sources::booktest
