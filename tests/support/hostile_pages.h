#pragma once
// Hostile answers for the book-source adapters: pages built to make the
// stored patterns backtrack, broken UTF-8 and GBK bytes, gzip bodies that
// inflate without end, pages of 50 MB on one line, and answers that never
// end, crawl or stall. A HostileSite serves them where a source's adapter
// asks for its page; an AdapterClient runs that adapter and says what it
// made of the answer. Shared by the hostile-page tests and the hostile
// benchmark (which runs the client in a process of its own).

#include <cstddef>
#include <string>
#include <vector>

#include "sources/source_table.h"
#include "support/loopback_site.h"
#include "web/cover_fetcher.h"
#include "web/network_settings.h"
#include "web/page_fetcher.h"
#include "web/winhttp_fetcher.h"

namespace testsupport {

// The adapter that reads the page.
enum class PageKind {
  kSearch,             // sources::RunSearch
  kFurtherSearchPage,  // source 5's search, the hostile page as its page 2
  kChapterList,        // sources::RunChapterList
  kChapterText,        // sources::FetchChapterText
  kDetails,            // sources::ReadBookDetails
  kCover,              // sources::LoadCover
};

enum class Hostility {
  kHugeOneLine,   // 50 MB on one line
  kBacktracking,  // the source's worst page for its patterns, as large as allowed
  kInvalidBytes,  // the normal page with bad UTF-8 and GBK sequences in its texts
  kGzipBomb,      // a small gzip body that inflates far beyond any cap
  kEndless,       // a body that never ends
  kTrickle,       // a few hundred bytes a second: never silent, never done
  kStall,         // the normal page, then silence before the rest
};

struct HostileCase {
  std::string name;  // "Source10SearchBacktracking": letters and digits only
  int source = 0;
  PageKind kind = PageKind::kSearch;
  Hostility hostility = Hostility::kHugeOneLine;
};

// Every case tried: sources 1 (UTF-8, https), 5 (GBK, further search
// pages), 8 (GBK, its search through the second fetcher) and 10 (UTF-8,
// gzip search pages and covers), each kind of page, each hostility that
// applies to it.
std::vector<HostileCase> HostileCases();

// The query every search is made for.
inline constexpr const char* kHostileQuery = "星河";

// Where the adapter of `kind` asks for its page on source `source`'s site
// (the path, without the query).
std::string PagePath(int source, PageKind kind);

struct HostileSizes {
  std::size_t pageBytes = 1 << 20;  // built pages (backtracking), at most
  std::size_t lineBytes = 0;        // their lines; 0: the worst length found for each
  std::size_t hugeBytes = 50 << 20;
};

// A loopback site standing in for one source, serving one kind of page as
// told. The other pages the adapter reads (source 5's first search page)
// are always the normal ones.
class HostileSite {
 public:
  explicit HostileSite(int source);
  int source() const { return source_; }
  LoopbackSite& site() { return site_; }
  std::string Host() const { return site_.Host(); }

  void ServeNormal(PageKind kind);
  void ServeEmpty(PageKind kind);
  void ServeHostile(PageKind kind, Hostility hostility, const HostileSizes& sizes);
  // What was served for the last ServeHostile, in bytes (its first lap for
  // an endless body), and the page it unpacks to when packed.
  std::size_t servedBytes() const { return servedBytes_; }
  std::size_t pageBytes() const { return pageBytes_; }

 private:
  void ServeAt(PageKind kind, Route route);

  int source_;
  LoopbackSite site_;
  std::size_t servedBytes_ = 0;
  std::size_t pageBytes_ = 0;
};

// What an adapter made of an answer.
struct AdapterResult {
  // Rows, text, fields and messages as lines ("number|name|author|link",
  // "text|title|icon", "field=value"); a cover as its size and digest.
  std::vector<std::string> lines;
  std::size_t items = 0;  // rows; fields found; 1 for a chapter text found; cover bytes
  bool answered = false;  // chapter text: a complete answer with a success status
  bool validUtf8 = true;  // every line
};

class AdapterClient {
 public:
  AdapterClient(int source, const std::string& host, web::NetworkSettings network);
  AdapterResult Run(PageKind kind) const;

 private:
  std::string Url(PageKind kind) const;

  int source_;
  sources::SourceHosts hosts_;
  web::PageFetcher pageFetcher_;
  web::WinHttpFetcher winHttpFetcher_;
  web::CoverFetcher coverFetcher_;
};

}  // namespace testsupport
