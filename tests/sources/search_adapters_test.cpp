#include "sources/search_adapters.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <sstream>

#include "support/source_site.h"
#include "text/charset.h"
#include "text/text_ops.h"
#include "web/page_fetcher.h"
#include "web/url.h"
#include "web/winhttp_fetcher.h"

namespace sources {
namespace {

using testsupport::LoopbackSite;
using testsupport::Route;
using testsupport::SourceSite;
using testsupport::TestNetwork;

std::string Fixture(const std::string& name) {
  return testsupport::ReadFixture("search/" + name);
}

// "number|name|author|link" per row, so that a failure shows the whole row.
std::vector<std::string> Lines(const std::vector<SearchResultRow>& rows) {
  std::vector<std::string> lines;
  for (const SearchResultRow& row : rows) {
    lines.push_back(row.number + "|" + row.name + "|" + row.author + "|" + row.link);
  }
  return lines;
}

// Expected lines in which "{o}" stands for the site's origin.
std::vector<std::string> WithOrigin(std::vector<std::string> lines, const std::string& origin) {
  for (std::string& line : lines) line = text::ReplaceAll(line, "{o}", origin);
  return lines;
}

const std::vector<std::string> kNothingFound = {"搜索不到！||error"};

TEST(SearchRequest, EachSourceSendsItsSearchLine) {
  struct Case {
    int source;
    std::string query;
    std::string target;
  };
  const Case cases[] = {
      {1, " 星河 ", "/s?q=+%E6%98%9F%E6%B2%B3+"},
      {2, "a'b(c)*-._~", "/modules/article/search.php?searchkey=a'b(c)*-._%7E"},
      {3, "星河", "/modules/article/search.php?searchkey=%E6%98%9F%E6%B2%B3"},
      {4, "星河 2", "/searchbook.php?keyword=%E6%98%9F%E6%B2%B3+2"},
      {5, "星河 ", "/s/%E6%98%9F%E6%B2%B3+"},
      {6, "星河", "/search.php?searchkey=%E6%98%9F%E6%B2%B3"},
      {7, "书 a-b", "/shaopu.php?ie=gbk&q=%CA%E9+a-b"},
      {8, "ab", "/modules/article/search.php?searchkey=%61%62&submit=%CB%D1%CB%F7"},
      {9, "ab 1", "/modules/article/search.php?searchkey=%61%62+%31"},
      {10, " 书", "/modules/article/search.php?searchkey=+%E4%B9%A6"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("source " + std::to_string(c.source));
    SourceSite site(c.source);
    site.Search(c.query);
    const testsupport::RecordedRequest request = site.site().LastRequest();
    EXPECT_EQ(request.RequestLine(), "GET " + c.target + " HTTP/1.1");
    EXPECT_EQ(request.Header("User-Agent"),
              c.source == 8 ? web::kWinHttpAgent : web::kDefaultAgent);
    EXPECT_EQ(request.body, "");
  }
}

TEST(SearchRequest, Source8SendsWinHttpDefaults) {
  SourceSite site(8);
  site.Search("星河");
  const testsupport::RecordedRequest request = site.site().LastRequest();
  EXPECT_EQ(request.Header("Accept"), "text/html, application/xhtml+xml, */*");
  EXPECT_EQ(request.Header("Accept-Encoding"), "identity");
  EXPECT_EQ(request.Header("Accept-Language"), "zh-cn");
  EXPECT_EQ(request.Header("Cache-Control"), "no-cache");
  EXPECT_FALSE(request.HasHeader("Cookie"));
}

TEST(SearchResults, EachSourceReadsItsResultPage) {
  struct Case {
    int source;
    std::string fixture;
    std::vector<std::string> rows;
  };
  const Case cases[] = {
      {1,
       "source1_results.html",
       {"1|星河长歌|南山客|{o}/book/1001/", "2|星河彼岸|青灯|{o}/book/1002/",
        "3|我在星河尽头等你|墨北|{o}/book/1003/"}},
      {2,
       "source2_results.html",
       {"1|青云剑录|风起时|{o}/biquge_2001/", "2|星河旧梦|南山客|{o}/biquge_2002/",
        "3|雪落江南|青灯|{o}/biquge_2003/"}},
      {3,
       "source3_results.html",
       {"1|长夜行|墨北|http://source3.invalid/book/3001/",
        "2|孤城剑影|风起时|http://source3.invalid/book/3002/",
        "3|山海旧事|南山客|http://source3.invalid/book/3003/"}},
      {4,
       "source4_results.html",
       {"1|雪落江南|青灯|{o}/book/4001/", "2|青云剑录|风起时|{o}/book/4002/",
        "3|长夜行|墨北|{o}/book/4003/"}},
      // An empty pager: the first page is all there is.
      {5,
       "source5_single.html",
       {"1|星河长歌|南山客|{o}/book/5001/", "2|青云长歌|青灯|{o}/book/5002/",
        "3|雪落长歌|墨北|{o}/book/5003/"}},
      {6,
       "source6_results.html",
       {"1|山海旧事|南山客|{o}/book/6001/", "2|烟雨行|白衣|{o}/book/6002/",
        "3|星河志|北冥|{o}/book/6003/"}},
      {7,
       "source7_results.html",
       {"1|长夜行|风起时|{o}/book/7001/", "2|云梦谣|苏九|{o}/book/7002/",
        "3|剑影录|墨北|{o}/book/7003/"}},
      // Authors are every other centred cell; links outside the first table
      // are not results.
      {8,
       "source8_results.html",
       {"1|青云剑录|风起时|https://source8.invalid/book/8001/",
        "2|烟雨江湖|白衣|https://source8.invalid/book/8002/",
        "3|风雪归途|青灯|https://source8.invalid/book/8003/"}},
      {9,
       "source9_results.html",
       {"1|云梦长歌|苏九|https://source9.invalid/book/9001/",
        "2|孤城纪|北冥|https://source9.invalid/book/9002/",
        "3|江湖谣|南山客|https://source9.invalid/book/9003/"}},
      {10,
       "source10_results.html",
       {"1|风雪夜归|白衣|{o}/book/10001/", "2|星河纪|青灯|{o}/book/10002/",
        "3|雪落长歌|墨北|{o}/book/10003/"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("source " + std::to_string(c.source));
    SourceSite site(c.source);
    site.ServeSearch("星河", Fixture(c.fixture));
    const SearchOutcome outcome = site.Search("星河");
    EXPECT_EQ(Lines(outcome.rows), WithOrigin(c.rows, site.site().Origin()));
    EXPECT_EQ(testsupport::MessageLines(outcome.messages), std::vector<std::string>{});
    EXPECT_EQ(site.site().Requests().size(), 1u);
  }
}

TEST(SearchResults, EdgePages) {
  struct Case {
    const char* name;
    int source;
    std::string page;
    std::vector<std::string> rows;
    std::vector<std::string> messages;
  };
  const Case cases[] = {
      {"source 2, one cell", 2, Fixture("source2_one_cell.html"), {}, {}},
      {"source 2, five cells",
       2,
       Fixture("source2_five_cells.html"),
       {"1|青云剑录|风起时|{o}/biquge_2001/", "2|星河旧梦|南山客|{o}/biquge_2002/"},
       {}},
      {"source 3, one cell", 3, Fixture("source3_one_cell.html"), {}, {}},
      {"source 3, five cells",
       3,
       Fixture("source3_five_cells.html"),
       {"1|长夜行|墨北|http://source3.invalid/book/3001/",
        "2|孤城剑影|风起时|http://source3.invalid/book/3002/"},
       {}},
      {"source 4, link without its target marker",
       4,
       Fixture("source4_no_target.html"),
       {"1|雪落江南|青灯|{o}/book/4001/", "2||墨北|{o}"},
       {}},
      {"source 9, ten titles and nine authors",
       9,
       Fixture("source9_fewer_authors.html"),
       {"1|星河长歌|南山客|https://source9.invalid/book/9101/",
        "2|青云长歌|青灯|https://source9.invalid/book/9102/",
        "3|雪落长歌|墨北|https://source9.invalid/book/9103/",
        "4|长夜长歌|风起时|https://source9.invalid/book/9104/",
        "5|山海长歌|北冥|https://source9.invalid/book/9105/",
        "6|孤城长歌|白衣|https://source9.invalid/book/9106/",
        "7|烟雨长歌|苏九|https://source9.invalid/book/9107/",
        "8|风雪长歌|南山客|https://source9.invalid/book/9108/",
        "9|云梦长歌|青灯|https://source9.invalid/book/9109/",
        "10|江湖长歌||https://source9.invalid/book/9110/"},
       {}},
      {"source 6, a book without author", 6, Fixture("source6_mismatch.html"), {}, kNothingFound},
      {"source 5, results block empty", 5, Fixture("source5_no_results.html"), {}, kNothingFound},
      {"source 5, results block markers need CRLF",
       5,
       text::ReplaceAll(Fixture("source5_single.html"), "\r\n", "\n"),
       {},
       kNothingFound},
      {"source 8, results outside any table",
       8,
       text::ReplaceAll(Fixture("source8_results.html"), "table", "div"),
       {},
       kNothingFound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SourceSite site(c.source);
    site.ServeSearch("星河", c.page);
    const SearchOutcome outcome = site.Search("星河");
    EXPECT_EQ(Lines(outcome.rows), WithOrigin(c.rows, site.site().Origin()));
    EXPECT_EQ(testsupport::MessageLines(outcome.messages), c.messages);
  }
}

TEST(SearchResults, PagesWithoutResultsFindNothing) {
  for (int source = 1; source <= kSourceCount; ++source) {
    SCOPED_TRACE("source " + std::to_string(source));
    const bool gbk = source == 3 || source == 5 || (source >= 7 && source <= 9);
    SourceSite site(source);
    site.ServeSearch("星河", Fixture(gbk ? "no_results_gbk.html" : "no_results_utf8.html"));
    const SearchOutcome outcome = site.Search("星河");
    EXPECT_TRUE(outcome.rows.empty());
    EXPECT_EQ(testsupport::MessageLines(outcome.messages), kNothingFound);
  }
}

TEST(SearchResults, UnreachableSiteFindsNothing) {
  const std::string closedHost = LoopbackSite().Host();
  web::PageFetcher pageFetcher(TestNetwork());
  web::WinHttpFetcher winHttpFetcher(TestNetwork());
  SourceHosts hosts;
  hosts.sources.fill(closedHost);
  for (int source = 1; source <= kSourceCount; ++source) {
    SCOPED_TRACE("source " + std::to_string(source));
    const SearchOutcome outcome = RunSearch({pageFetcher, winHttpFetcher, hosts}, source, "星河");
    EXPECT_TRUE(outcome.rows.empty());
    EXPECT_EQ(testsupport::MessageLines(outcome.messages), kNothingFound);
  }
}

TEST(SearchResults, UnknownSourceDoesNothing) {
  web::PageFetcher pageFetcher(TestNetwork());
  web::WinHttpFetcher winHttpFetcher(TestNetwork());
  const SourceHosts hosts = SourceHosts::Defaults();
  for (int source : {0, 11, -1}) {
    EXPECT_EQ(SearchUrl(hosts, source, "星河"), "");
    const SearchOutcome outcome = RunSearch({pageFetcher, winHttpFetcher, hosts}, source, "星河");
    EXPECT_TRUE(outcome.rows.empty());
    EXPECT_TRUE(outcome.messages.empty());
  }
}

// The first page's pager links carry the query as typed; they are asked for
// with the query encoded, in order, and their rows continue the numbering.
TEST(SearchSource5, PagesThroughThePagerLinks) {
  const std::string page2 = "/page/2/%E6%98%9F%E6%B2%B3/";
  const std::string page3 = "/page/3/%E6%98%9F%E6%B2%B3/";
  struct Case {
    const char* name;
    std::string page2Body;
    std::optional<std::string> page3Body;
    std::vector<std::string> targets;
    std::vector<std::pair<size_t, std::string>> someRows;  // index, line
    size_t rowCount;
  };
  const Case cases[] = {
      {"both further pages",
       Fixture("source5_page2.html"),
       Fixture("source5_page3.html"),
       {"/s/%E6%98%9F%E6%B2%B3", page2, page3},
       {{0, "1|星河长歌|南山客|{o}/book/5001/"},
        {19, "20|云梦行|白衣|{o}/book/5020/"},
        {20, "21|江湖行|苏九|{o}/book/5021/"},
        {40, "41|风雪旧事|白衣|{o}/book/5041/"},
        {42, "43|江湖旧事|南山客|{o}/book/5043/"}},
       43},
      {"last further page empty",
       Fixture("source5_page2.html"),
       Fixture("source5_no_results.html"),
       {"/s/%E6%98%9F%E6%B2%B3", page2, page3},
       {{39, "40|烟雨旧事|北冥|{o}/book/5040/"}},
       40},
      {"first further page empty stops the paging",
       Fixture("source5_no_results.html"),
       Fixture("source5_page3.html"),
       {"/s/%E6%98%9F%E6%B2%B3", page2},
       {{19, "20|云梦行|白衣|{o}/book/5020/"}},
       20},
      {"further page missing",
       Fixture("source5_page2.html"),
       std::nullopt,
       {"/s/%E6%98%9F%E6%B2%B3", page2, page3},
       {},
       40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SourceSite site(5);
    site.ServeSearch("星河", Fixture("source5_results.html"));
    site.Serve(page2, c.page2Body);
    if (c.page3Body) site.Serve(page3, *c.page3Body);
    const SearchOutcome outcome = site.Search("星河");
    EXPECT_EQ(site.RequestTargets(), c.targets);
    EXPECT_EQ(testsupport::MessageLines(outcome.messages), std::vector<std::string>{});
    const std::vector<std::string> lines = Lines(outcome.rows);
    ASSERT_EQ(lines.size(), c.rowCount);
    for (size_t i = 0; i < outcome.rows.size(); ++i) {
      EXPECT_EQ(outcome.rows[i].number, std::to_string(i + 1));
    }
    for (const auto& [index, line] : c.someRows) {
      EXPECT_EQ(lines[index], text::ReplaceAll(line, "{o}", site.site().Origin()));
    }
  }
}

// The query in a pager link is replaced by its encoded form, not left to
// the fetcher: "!" stays as it is in a URL unless encoded here.
TEST(SearchSource5, PagerLinksCarryTheEncodedQuery) {
  SourceSite site(5);
  site.ServeSearch(
      "a!b", text::ReplaceAll(Fixture("source5_results.html"), text::ToGbk("/星河/"), "/a!b/"));
  site.Serve("/page/2/a%21b/", Fixture("source5_page2.html"));
  site.Serve("/page/3/a%21b/", Fixture("source5_page3.html"));
  const SearchOutcome outcome = site.Search("a!b");
  EXPECT_EQ(site.RequestTargets(),
            (std::vector<std::string>{"/s/a%21b", "/page/2/a%21b/", "/page/3/a%21b/"}));
  EXPECT_EQ(outcome.rows.size(), 43u);
}

}  // namespace
}  // namespace sources
