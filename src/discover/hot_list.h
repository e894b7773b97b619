#pragma once
// The hot list: the ranking pages of the novel service, read into rows of
// name and type, and a ranked book's own page read for its cover, status,
// author and introduction. Results are values, as the window shows them and
// tovi-cli prints them. Uses the web and text layers. Safe on any thread.

#include <string>
#include <string_view>
#include <vector>

#include "common/message.h"

namespace web {
class PageFetcher;
}

namespace discover {

inline constexpr int kRankingPages = 5;

struct HotListRow {
  std::string number;  // "1", "2", ... across all pages
  std::string name;
  std::string type;  // the two type texts joined by "·"
  std::string link;  // https link of the book's page
  bool operator==(const HotListRow&) const = default;
};

struct HotListOutcome {
  std::vector<HotListRow> rows;
  common::Messages messages;  // one for each page that added no rows
};

// The four patterns a ranking page is read with: the book's link, its name
// and its two type texts.
struct RankingPatterns {
  std::string link;
  std::string name;
  std::string firstType;
  std::string secondType;
  static RankingPatterns Standard();
};

// The link of ranking page `page` (1 to 5) on `host` ("host" or "host:port").
std::string RankingPageUrl(const std::string& host, int page);

// Fetches the five ranking pages from `host` in order and lists their books.
HotListOutcome ReadHotList(const web::PageFetcher& fetcher, const std::string& host);
// Adds the books of one ranking page (its bytes as the site sent them) to
// `outcome`, or the message that says why it adds none.
void ReadRankingPage(std::string_view pageBytes, HotListOutcome& outcome,
                     const RankingPatterns& patterns = RankingPatterns::Standard());

struct HotBook {
  std::string coverLink;
  std::string status;
  std::string author;
  std::string introduction;  // line breaks as "\r\n"
  bool operator==(const HotBook&) const = default;
};

// A ranked book's page, fetched, or already fetched; a missing marker
// leaves only its part empty.
HotBook ReadHotBook(const web::PageFetcher& fetcher, const std::string& link);
HotBook ReadHotBookPage(std::string_view pageBytes);

}  // namespace discover
