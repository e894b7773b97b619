/*
 * Reads the novel service's ranking pages and a ranked book's own page by turning the bytes into
 * valid UTF-8, cutting out text between fixed markers and running patterns over the cut block.
 * ReadHotList fetches pages 1 to kRankingPages in order and hands each to ReadRankingPage, which
 * appends to one shared outcome, so row numbers run on across pages and a failed page adds a
 * message instead of rows. ReadHotBook fetches a link and hands the bytes to ReadHotBookPage,
 * which can also take bytes fetched elsewhere.
 */
#include "discover/hot_list.h"

#include "text/text_ops.h"
#include "text/utf8.h"
#include "web/page_fetcher.h"
#include "web/pattern_matcher.h"

namespace discover {
namespace {

// The two texts differ only in the exclamation mark: the full-width one marks a pattern that
// failed to compile, the ASCII one a page where some pattern found nothing.
constexpr const char* kEngineFailed = "数据获取失败！";  // full-width mark
constexpr const char* kNoBooks = "数据获取失败!";        // ASCII mark

}  // namespace

// "#引号" stands for a double quote (text::kQuoteToken), expanded by the matcher.
RankingPatterns RankingPatterns::Standard() {
  // The link pattern's group captures the href value; ReadRankingPage puts "https:" before it, so
  // the captured text is taken to start with "//".
  return {"<a class=#引号red-btn#引号 href *= *['#引号]*(\\S+)[#引号']", "读#引号>(\\S+)</a>",
          "qd_C42#引号>(\\S+)</a>", "qd_B61#引号>(\\S+)</a>"};
}

std::string RankingPageUrl(const std::string& host, int page) {
  return "https://" + host + "/rank/recom/datetype3/page" + std::to_string(page) + "/";
}

HotListOutcome ReadHotList(const web::PageFetcher& fetcher, const std::string& host) {
  HotListOutcome outcome;
  // Whatever Fetch returns for each page, a failed one included, is passed on.
  for (int page = 1; page <= kRankingPages; ++page) {
    ReadRankingPage(fetcher.Fetch(RankingPageUrl(host, page)), outcome);
  }
  return outcome;
}

void ReadRankingPage(std::string_view pageBytes, HotListOutcome& outcome,
                     const RankingPatterns& patterns) {
  const std::string page = text::SanitizeUtf8(pageBytes);
  // First the list area between the two class markers, then the first <ul> block inside it, so the
  // patterns see only the ranked books.
  std::string block = text::TextBetween(page, "book-img-text", "page-box cf");
  block = text::TextBetween(block, "<ul>", "</ul>");
  // Four matchers of this page alone; each runs only when the one before
  // compiled.
  web::PatternMatcher a, b, c, d;
  const auto match = [&](web::PatternMatcher& m, const std::string& pattern) {
    return m.Match(pattern, block, false, false, true, true);
  };
  // The || chain stops at the first pattern that fails, so the later matchers never run.
  if (!match(a, patterns.link) || !match(b, patterns.name) || !match(c, patterns.firstType) ||
      !match(d, patterns.secondType)) {
    outcome.messages.push_back({kEngineFailed, "", common::MessageIcon::kStop});
    return;
  }
  // One pattern with no match drops the whole page, not just that column.
  if (a.MatchCount() == 0 || b.MatchCount() == 0 || c.MatchCount() == 0 || d.MatchCount() == 0) {
    outcome.messages.push_back({kNoBooks, "", common::MessageIcon::kStop});
    return;
  }
  for (int i = 1; i <= a.MatchCount(); ++i) {
    // Numbering continues from rows added earlier: after 20 rows from page 1, the third book of
    // page 2 gets "23". Match indexes start at 1; group 1 is the captured text.
    outcome.rows.push_back({std::to_string(outcome.rows.size() + 1), b.SubMatchText(i, 1),
                            c.SubMatchText(i, 1) + "·" + d.SubMatchText(i, 1),
                            "https:" + a.SubMatchText(i, 1)});
  }
}

HotBook ReadHotBook(const web::PageFetcher& fetcher, const std::string& link) {
  return ReadHotBookPage(fetcher.Fetch(link));
}

HotBook ReadHotBookPage(std::string_view pageBytes) {
  const std::string page = text::SanitizeUtf8(pageBytes);
  const std::string info = text::TextBetween(page, "book-information cf", "content-nav-wrap cf");
  // The cover lies between the image marker and the reading link inside the information block.
  const std::string picture = text::TextBetween(info, "book-img\">", "在线阅读");
  HotBook book;
  const std::string cover = text::TextBetween(picture, "<img src=\"", "\"");
  // A page without a cover leaves it empty, not "https:".
  if (!cover.empty()) book.coverLink = "https:" + cover;
  // The status is searched in the whole page, not only the information block.
  book.status = text::TextBetween(page, "<p class=\"tag\"><span class=\"blue\">", "</span>");
  book.author = text::TextBetween(info, "qd_G08\">", "<");
  // Only the first <p> paragraph between the intro markers is kept.
  book.introduction = text::ReplaceAll(
      text::TextBetween(text::TextBetween(page, "book-intro", "book-state"), "<p>", "</p>"), "<br>",
      "\r\n");
  return book;
}

}  // namespace discover
