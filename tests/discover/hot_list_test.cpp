/*
 * Tests the ranking-service reader against a loopback HTTPS site that serves fixture pages. A
 * RankingSite fixture rewrites the fixtures' placeholder host to its own, serves them at the
 * per-page ranking paths, and reads them through ReadHotList. The tests cover whole-list numbering
 * and fetch order, pages without books, a pattern that fails to compile, shifted names and types,
 * a host that serves nothing, and the book detail page read directly or fetched.
 */
#include "discover/hot_list.h"

#include <gtest/gtest.h>

#include "support/loopback_site.h"
#include "support/test_helpers.h"
#include "text/text_ops.h"
#include "web/page_fetcher.h"

namespace discover {
namespace {

using testsupport::LoopbackSite;

// The ranking service on a loopback site, its pages pointing at it.
class RankingSite {
 public:
  // HTTPS, because Page's full links and the expected Link values are both built from this site.
  RankingSite() : site_(LoopbackSite::Scheme::kHttps) {}
  std::string Page(const std::string& fixture) const {
    // Fixtures name their host "hot.invalid"; swapping in the live host makes their full links
    // match Link().
    return text::ReplaceAll(testsupport::ReadFixture("hot/" + fixture), "hot.invalid",
                            site_.Host());
  }
  void ServeRanking(int page, std::string body) {
    site_.Serve("/rank/recom/datetype3/page" + std::to_string(page) + "/", std::move(body));
  }
  void ServeAllRankings() {
    for (int p = 1; p <= kRankingPages; ++p)
      ServeRanking(p, Page("rank_page" + std::to_string(p) + ".html"));
  }
  // Reads every ranking page from this site's host through the shared fetcher.
  HotListOutcome Read() const { return ReadHotList(fetcher_, site_.Host()); }
  std::string Link(const std::string& path) const { return site_.Url(path); }
  LoopbackSite& site() { return site_; }

 private:
  LoopbackSite site_;
  web::PageFetcher fetcher_{testsupport::TestNetwork()};
};

// Flattens each row to "number|name|type|link" so a whole row compares in one assertion.
std::vector<std::string> Lines(const std::vector<HotListRow>& rows) {
  std::vector<std::string> lines;
  for (const HotListRow& r : rows)
    lines.push_back(r.number + "|" + r.name + "|" + r.type + "|" + r.link);
  return lines;
}

// The per-page message a page without books yields; the broken-pattern test expects a fullwidth
// "！" instead of "!".
const std::string kNoBooks = "数据获取失败!||stop";

TEST(HotList, ReadsTheFivePagesInOrderNumberingAcrossThem) {
  RankingSite ranking;
  ranking.ServeAllRankings();
  const HotListOutcome outcome = ranking.Read();
  ASSERT_EQ(outcome.rows.size(), 15u);
  EXPECT_EQ(Lines(outcome.rows)[0], "1|星河长歌|玄幻·东方玄幻|" + ranking.Link("/book/1001/"));
  EXPECT_EQ(Lines(outcome.rows)[4], "5|山海旧事|历史·架空历史|" + ranking.Link("/book/1005/"));
  EXPECT_EQ(Lines(outcome.rows)[14], "15|风雪归途|游戏·虚拟网游|" + ranking.Link("/book/1015/"));
  EXPECT_TRUE(outcome.messages.empty());
  std::vector<std::string> targets;
  for (const auto& r : ranking.site().Requests()) targets.push_back(r.target);
  // Pages are fetched one at a time, in page order, with no retries.
  EXPECT_EQ(targets, (std::vector<std::string>{
                         "/rank/recom/datetype3/page1/", "/rank/recom/datetype3/page2/",
                         "/rank/recom/datetype3/page3/", "/rank/recom/datetype3/page4/",
                         "/rank/recom/datetype3/page5/"}));
}

// Each page reports on its own; the numbers of later pages close the gap.
TEST(HotList, APageWithoutBooksSaysSoAndTheOthersStillList) {
  RankingSite ranking;
  ranking.ServeAllRankings();
  // Page 2 has no book markup at all.
  ranking.ServeRanking(2, "<html>maintenance</html>");
  // Page 4 keeps its links but loses the marker its patterns look for, so it too counts as a page
  // without books.
  ranking.ServeRanking(4, text::ReplaceAll(ranking.Page("rank_page4.html"), "qd_B61", "qd_B62"));
  const HotListOutcome outcome = ranking.Read();
  EXPECT_EQ(testsupport::MessageLines(outcome.messages),
            (std::vector<std::string>{kNoBooks, kNoBooks}));
  // Pages 1, 3 and 5 still list. Row 4 is page 3's first and is numbered 5: numbering runs on from
  // page 1's four rows, with no gap for failed pages.
  ASSERT_EQ(outcome.rows.size(), 4u + 3u + 3u);
  EXPECT_EQ(outcome.rows[4].number, "5");
  EXPECT_EQ(outcome.rows[4].name, "云梦谣");  // page 3's first
  EXPECT_EQ(outcome.rows[9].name, "风雪归途");
  EXPECT_EQ(outcome.messages[0].Caption(), "信息：");
}

TEST(HotList, AFailingPatternEngineHasItsOwnMessage) {
  RankingSite ranking;
  HotListOutcome outcome;
  RankingPatterns broken = RankingPatterns::Standard();
  // The group opened by "(" is never closed, so the pattern cannot compile.
  broken.firstType = "qd_C42#引号>(\\S+</a>";
  // Parsed directly, with no fetch, so only the pattern failure can produce the message.
  ReadRankingPage(ranking.Page("rank_page1.html"), outcome, broken);
  EXPECT_TRUE(outcome.rows.empty());
  EXPECT_EQ(testsupport::MessageLines(outcome.messages),
            std::vector<std::string>{"数据获取失败！||stop"});
}

// Rows follow the links; names and types with a space are not matched, so
// the later rows' texts are empty.
TEST(HotList, FewerNamesOrTypesLeaveTheLaterRowsEmpty) {
  RankingSite ranking;
  std::string page = ranking.Page("rank_page1.html");
  page = text::ReplaceAll(page, "title=\"雪落江南在线阅读\">雪落江南<",
                          "title=\"雪落江南在线阅读\">雪落 江南<");
  // A space in one name and one type stops those patterns matching, while all four links still
  // match.
  page = text::ReplaceAll(page, "qd_B61\">东方玄幻<", "qd_B61\">东方 玄幻<");
  HotListOutcome outcome;
  ReadRankingPage(page, outcome);
  ASSERT_EQ(outcome.rows.size(), 4u);
  EXPECT_EQ(outcome.rows[2].name, "长夜行");  // the names moved up one
  EXPECT_EQ(outcome.rows[3].name, "");
  EXPECT_EQ(outcome.rows[0].type, "玄幻·古典仙侠");
  // The type is the two matched parts joined by "·". Here the second part is missing, which leaves
  // the first part and a trailing separator.
  EXPECT_EQ(outcome.rows[3].type, "悬疑·");
  EXPECT_TRUE(outcome.messages.empty());
}

TEST(HotList, AnUnreachableServiceGivesFiveMessages) {
  web::PageFetcher fetcher(testsupport::TestNetwork());
  // No ranking pages are served at that host, so each of the five pages fails on its own.
  const HotListOutcome outcome = ReadHotList(fetcher, LoopbackSite().Host());
  EXPECT_TRUE(outcome.rows.empty());
  EXPECT_EQ(testsupport::MessageLines(outcome.messages), std::vector<std::string>(5, kNoBooks));
}

TEST(HotBook, CoverStatusAuthorAndIntroduction) {
  RankingSite ranking;
  const HotBook book = ReadHotBookPage(ranking.Page("book.html"));
  EXPECT_EQ(book.coverLink, ranking.Link("/cover/1001.jpg"));
  EXPECT_EQ(book.status, "连载");
  EXPECT_EQ(book.author, "南山客");
  // Line breaks in the introduction come out as CRLF.
  EXPECT_EQ(book.introduction, "少年离乡，\r\n随星河远行。\r\n一段长歌，由此开始。");

  // Fetched through the site, the same.
  ranking.site().Serve("/book/1001/", ranking.Page("book.html"));
  web::PageFetcher fetcher(testsupport::TestNetwork());
  // Fetching and parsing the served page must give the same fields as parsing it directly.
  EXPECT_EQ(ReadHotBook(fetcher, ranking.Link("/book/1001/")), book);
}

TEST(HotBook, AMissingMarkerEmptiesOnlyItsPart) {
  RankingSite ranking;
  const std::string page = ranking.Page("book.html");
  // Each renamed marker or phrase empties only the field it anchors; the other fields are still
  // read.
  HotBook noAuthor = ReadHotBookPage(text::ReplaceAll(page, "qd_G08", "qd_G09"));
  EXPECT_EQ(noAuthor.author, "");
  EXPECT_EQ(noAuthor.status, "连载");
  EXPECT_FALSE(noAuthor.coverLink.empty());
  HotBook noCover = ReadHotBookPage(text::ReplaceAll(page, "在线阅读", "开始阅读"));
  EXPECT_EQ(noCover.coverLink, "");
  EXPECT_EQ(noCover.author, "南山客");
  HotBook noIntro = ReadHotBookPage(text::ReplaceAll(page, "book-state", "book-status"));
  EXPECT_EQ(noIntro.introduction, "");
  EXPECT_EQ(noIntro.status, "连载");
  // An empty page gives a default-constructed HotBook.
  EXPECT_EQ(ReadHotBookPage(""), HotBook{});
}

}  // namespace
}  // namespace discover
