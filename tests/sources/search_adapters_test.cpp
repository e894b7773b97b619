/*
 * Drives the built-in search sources against loopback sites through SourceSite and SearchSites:
 * the request line and headers each source sends, the rows it reads from recorded result pages,
 * pages that are cut short or thinned out, source 5's paging through its pager links, and
 * RunSearchAll running all sources at once. Rows are compared as "number|name|author|link" lines,
 * with expected lines passed through the site's WithOrigin before comparison, and messages as
 * MessageLines. A search that finds nothing, or whose site cannot be reached, yields the single
 * kNothingFound message line.
 */
#include "sources/search_adapters.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "support/search_sites.h"
#include "support/source_site.h"
#include "support/test_helpers.h"
#include "support/time_bounds.h"
#include "text/charset.h"
#include "text/text_ops.h"
#include "web/page_fetcher.h"
#include "web/winhttp_fetcher.h"

namespace sources {
namespace {

using testsupport::LoopbackSite;
using testsupport::RowName;
using testsupport::SourceRowName;
using testsupport::SourceSite;
using testsupport::TestNetwork;

std::string Fixture(const std::string& name) {
  // Fixtures live under a "search/" folder of the test fixture files.
  return testsupport::ReadFixture("search/" + name);
}

// `page` with the text from `from` up to the next `upTo` replaced by
// `insert`; a page that lacks either is a broken test, not a broken source.
std::string Spliced(const std::string& page, const std::string& from, const std::string& upTo,
                    const std::string& insert = "") {
  // The cut keeps `upTo` and drops `from`: with page "abcXdefY", from "X", upTo "Y" and insert
  // "-", the result is "abc-Y".
  const std::size_t start = page.find(from);
  // A missing `from` leaves `end` at npos, so both kinds of absence reach the one failure below.
  const std::size_t end = start == std::string::npos ? start : page.find(upTo, start);
  if (end == std::string::npos) {
    ADD_FAILURE() << "the page has no '" << from << "' followed by '" << upTo << "'";
    // The page is returned unchanged so that the case goes on and its failure is reported next to
    // this one.
    return page;
  }
  return page.substr(0, start) + insert + page.substr(end);
}

// "number|name|author|link" per row, so that a failure shows the whole row.
std::vector<std::string> Lines(const std::vector<SearchResultRow>& rows) {
  std::vector<std::string> lines;
  for (const SearchResultRow& row : rows) {
    lines.push_back(row.number + "|" + row.name + "|" + row.author + "|" + row.link);
  }
  return lines;
}

// The single message line expected whenever a search yields no rows for lack of results or of a
// reachable site.
const std::vector<std::string> kNothingFound = {"搜索不到！||error"};

struct SearchLineCase {
  int source;
  std::string query;
  // The exact request target expected on the request line, query encoding included.
  std::string target;
};
// These PrintTo overloads are found by gtest for its failure output, so a failing case prints a
// short label instead of the whole struct.
void PrintTo(const SearchLineCase& c, std::ostream* out) {
  *out << "source " << c.source;
}

class SearchRequestTest : public ::testing::TestWithParam<SearchLineCase> {};

TEST_P(SearchRequestTest, SendsTheSearchLine) {
  const SearchLineCase& c = GetParam();
  SourceSite site(c.source);
  site.Search(c.query);
  // Only the last request is checked, so a source that sent several requests would still be judged
  // by its final one.
  const testsupport::RecordedRequest request = site.site().LastRequest();
  EXPECT_EQ(request.RequestLine(), "GET " + c.target + " HTTP/1.1");
  // Source 8 is the one fetched through the WinHttp fetcher and so carries that fetcher's agent;
  // every other source sends the default agent.
  EXPECT_EQ(request.Header("User-Agent"), c.source == 8 ? web::kWinHttpAgent : web::kDefaultAgent);
  // An empty body, together with the GET line, shows the query travels in the target alone.
  EXPECT_EQ(request.body, "");
}

// The queries probe each source's encoding: spaces at the ends survive as "+" (sources 1, 5 and
// 10), source 2 leaves ' ( ) * - . _ as typed but encodes "~", sources 8 and 9 percent-encode even
// plain letters and digits, source 5 puts the query in the path, and source 7 sends bytes that
// differ from source 3's for a Chinese query, its target naming ie=gbk.
const std::vector<SearchLineCase> kSearchLines = {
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

// The empty first argument gives the instances no prefix; SourceRowName supplies each instance's
// name.
INSTANTIATE_TEST_SUITE_P(, SearchRequestTest, ::testing::ValuesIn(kSearchLines), SourceRowName());

TEST(SearchRequest, Source8SendsWinHttpDefaults) {
  SourceSite site(8);
  site.Search("星河");
  const testsupport::RecordedRequest request = site.site().LastRequest();
  EXPECT_EQ(request.Header("Accept"), "text/html, application/xhtml+xml, */*");
  EXPECT_EQ(request.Header("Accept-Encoding"), "identity");
  EXPECT_EQ(request.Header("Accept-Language"), "zh-cn");
  EXPECT_EQ(request.Header("Cache-Control"), "no-cache");
  // These four headers and the absent Cookie are checked on source 8 only, the source fetched
  // through WinHttp.
  EXPECT_FALSE(request.HasHeader("Cookie"));
}

struct ResultPageCase {
  int source;
  std::string fixture;
  std::vector<std::string> rows;
};
void PrintTo(const ResultPageCase& c, std::ostream* out) {
  *out << "source " << c.source;
}

class SearchResultPageTest : public ::testing::TestWithParam<ResultPageCase> {};

TEST_P(SearchResultPageTest, ReadsTheResultRows) {
  const ResultPageCase& c = GetParam();
  SourceSite site(c.source);
  // The fixture is served as the answer to the query "星河", so the search below must ask for
  // exactly that target.
  site.ServeSearch("星河", Fixture(c.fixture));
  const SearchOutcome outcome = site.Search("星河");
  EXPECT_EQ(Lines(outcome.rows), site.WithOrigin(c.rows));
  EXPECT_EQ(testsupport::MessageLines(outcome.messages), std::vector<std::string>{});
  // Exactly one request: none of these fixtures leads a source on to a further page.
  EXPECT_EQ(site.site().Requests().size(), 1u);
}

// Each fixture holds three results, numbered 1 to 3 in page order; source 3, 8 and 9 links are
// absolute on their own hosts, while the others are relative and resolve against the loopback
// site.
const std::vector<ResultPageCase> kResultPages = {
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

INSTANTIATE_TEST_SUITE_P(, SearchResultPageTest, ::testing::ValuesIn(kResultPages),
                         SourceRowName());

struct EdgePageCase {
  const char* name;
  int source;
  // A function pointer, so each case builds its page only when it runs; the capture-less lambdas
  // below convert to it.
  std::string (*page)();
  std::vector<std::string> rows;
  std::vector<std::string> messages;
};
void PrintTo(const EdgePageCase& c, std::ostream* out) {
  *out << c.name;
}

class SearchEdgePageTest : public ::testing::TestWithParam<EdgePageCase> {};

TEST_P(SearchEdgePageTest, ReadsWhatThePageHolds) {
  const EdgePageCase& c = GetParam();
  SourceSite site(c.source);
  site.ServeSearch("星河", c.page());
  const SearchOutcome outcome = site.Search("星河");
  EXPECT_EQ(Lines(outcome.rows), site.WithOrigin(c.rows));
  // Unlike the result-page test, messages are checked per case, since some edge pages must yield
  // kNothingFound and others nothing at all.
  EXPECT_EQ(testsupport::MessageLines(outcome.messages), c.messages);
}

// Sources 2 and 3 pair a name cell with an author cell; a lone last name
// cell makes no row.
const std::vector<EdgePageCase> kEdgePages = {
    {"Source2OneCell",
     2,
     [] {
       // The cut runs from the first result's cell to the end of the table's last row; the
       // expected outcome has neither a row nor a message.
       return Spliced(Fixture("source2_results.html"), "<td class=\"even\"><a href=\"/biquge_2001/",
                      "</tr>\n</table>");
     },
     {},
     {}},
    {"Source2FiveCells",
     2,
     [] {
       // Starting the cut at the third result's cell keeps the first two name and author pairs
       // whole, so exactly two rows remain.
       return Spliced(Fixture("source2_results.html"), "<td class=\"even\"><a href=\"/biquge_2003/",
                      "</tr>\n</table>");
     },
     {"1|青云剑录|风起时|{o}/biquge_2001/", "2|星河旧梦|南山客|{o}/biquge_2002/"},
     {}},
    {"Source3OneCell",
     3,
     [] {
       // Source 3 links are absolute, so the cut starts at the full address of its first result's
       // cell.
       return Spliced(Fixture("source3_results.html"),
                      "<td class=\"even\"><a href=\"http://source3.invalid/book/3001/",
                      "</tr>\n</table>");
     },
     {},
     {}},
    {"Source3FiveCells",
     3,
     [] {
       // As for source 2, cutting from the third result keeps two whole pairs.
       return Spliced(Fixture("source3_results.html"),
                      "<td class=\"even\"><a href=\"http://source3.invalid/book/3003/",
                      "</tr>\n</table>");
     },
     {"1|长夜行|墨北|http://source3.invalid/book/3001/",
      "2|孤城剑影|风起时|http://source3.invalid/book/3002/"},
     {}},
    // The last two rows become one whose link has no target attribute.
    {"Source4LinkWithoutTarget",
     4,
     [] {
       // The inserted row's anchor holds its text and address but no target attribute; the
       // expected second row keeps the author but has an empty name and the origin alone as its
       // link, so the row is kept rather than dropped.
       return Spliced(Fixture("source4_results.html"), "<li><span class=\"s1\">[武侠]", "</ul>",
                      "<li><span class=\"s1\">[都市]</span><span class=\"s2\"><a "
                      "href=\"/book/4009/\">旧城往事</a></span><span "
                      "class=\"s4\">墨北</span></li>\n");
     },
     {"1|雪落江南|青灯|{o}/book/4001/", "2||墨北|{o}"},
     {}},
    {"Source9TenTitlesNineAuthors",
     9,
     [] { return Fixture("source9_fewer_authors.html"); },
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
    // Titles and authors are counted apart; one count short is no result.
    {"Source6BookWithoutAuthor",
     6,
     [] {
       // Removing one author div leaves one fewer author than titles; source 6 then gives no rows
       // at all and kNothingFound, whereas source 9 above pairs by position and leaves the last
       // author empty.
       return text::ReplaceAll(Fixture("source6_results.html"),
                               "<div class=\"author\">白衣</div>\n", "");
     },
     {},
     kNothingFound},
    {"Source5ResultsBlockEmpty",
     5,
     [] { return Fixture("source5_no_results.html"); },
     {},
     kNothingFound},
    {"Source5MarkersNeedCrlf",
     5,
     [] { return text::ReplaceAll(Fixture("source5_single.html"), "\r\n", "\n"); },
     {},
     kNothingFound},
    {"Source8ResultsOutsideAnyTable",
     8,
     [] { return text::ReplaceAll(Fixture("source8_results.html"), "table", "div"); },
     {},
     kNothingFound},
};

// Of the last three cases, source 5 finds nothing once its CRLF line ends become LF, and source 8
// finds nothing once no table holds the results.
INSTANTIATE_TEST_SUITE_P(, SearchEdgePageTest, ::testing::ValuesIn(kEdgePages), RowName());

class SearchNothingFoundTest : public ::testing::TestWithParam<int> {};

TEST_P(SearchNothingFoundTest, PageWithoutResults) {
  SourceSite site(GetParam());
  // The no-results fixture is chosen to match the source's charset, so the page is read as the
  // source would read a real one.
  const bool gbk = site.row().charset == PageCharset::kGbk;
  site.ServeSearch("星河", Fixture(gbk ? "no_results_gbk.html" : "no_results_utf8.html"));
  const SearchOutcome outcome = site.Search("星河");
  EXPECT_TRUE(outcome.rows.empty());
  EXPECT_EQ(testsupport::MessageLines(outcome.messages), kNothingFound);
}

TEST_P(SearchNothingFoundTest, UnreachableSite) {
  // The host comes from a LoopbackSite destroyed at the end of this statement, so every source is
  // pointed at a host this test expects to refuse connections.
  const std::string closedHost = LoopbackSite().Host();
  web::PageFetcher pageFetcher(TestNetwork());
  web::WinHttpFetcher winHttpFetcher(TestNetwork());
  SourceHosts hosts;
  hosts.sources.fill(closedHost);
  const SearchOutcome outcome = RunSearch({pageFetcher, winHttpFetcher, hosts}, GetParam(), "星河");
  EXPECT_TRUE(outcome.rows.empty());
  // An unreachable site is reported exactly as a page without results.
  EXPECT_EQ(testsupport::MessageLines(outcome.messages), kNothingFound);
}

// Range's end is exclusive, so the sources run from 1 through kSourceCount.
INSTANTIATE_TEST_SUITE_P(, SearchNothingFoundTest, ::testing::Range(1, kSourceCount + 1),
                         SourceRowName());

class SearchUnknownSourceTest : public ::testing::TestWithParam<int> {};

TEST_P(SearchUnknownSourceTest, DoesNothing) {
  web::PageFetcher pageFetcher(TestNetwork());
  web::WinHttpFetcher winHttpFetcher(TestNetwork());
  const SourceHosts hosts = SourceHosts::Defaults();
  // An unknown source number has no search address, and RunSearch returns neither rows nor a
  // message, unlike an unreachable site, which says kNothingFound.
  EXPECT_EQ(SearchUrl(hosts, GetParam(), "星河"), "");
  const SearchOutcome outcome = RunSearch({pageFetcher, winHttpFetcher, hosts}, GetParam(), "星河");
  EXPECT_TRUE(outcome.rows.empty());
  EXPECT_TRUE(outcome.messages.empty());
}

INSTANTIATE_TEST_SUITE_P(, SearchUnknownSourceTest, ::testing::Values(0, 11, -1), SourceRowName());

// The first page's pager links carry the query as typed; they are asked for
// with the query encoded, in order, and their rows continue the numbering.
struct PagerCase {
  const char* name;
  const char* page2;  // fixtures served as the further pages
  const char* page3;  // nullptr: not served
  // Every request target in order, the first-page search included, so a page asked for too soon,
  // too late or twice fails the case.
  std::vector<std::string> targets;
  std::vector<std::pair<size_t, std::string>> someRows;  // index, line
  size_t rowCount;
};
void PrintTo(const PagerCase& c, std::ostream* out) {
  *out << c.name;
}

class SearchSource5PagerTest : public ::testing::TestWithParam<PagerCase> {};

// Paths of the second and third pages with the query in the same encoded form as the first
// request's target.
constexpr const char* kPage2 = "/page/2/%E6%98%9F%E6%B2%B3/";
constexpr const char* kPage3 = "/page/3/%E6%98%9F%E6%B2%B3/";

TEST_P(SearchSource5PagerTest, PagesThroughThePagerLinks) {
  const PagerCase& c = GetParam();
  SourceSite site(5);
  site.ServeSearch("星河", Fixture("source5_results.html"));
  site.Serve(kPage2, Fixture(c.page2));
  if (c.page3) site.Serve(kPage3, Fixture(c.page3));
  const SearchOutcome outcome = site.Search("星河");
  EXPECT_EQ(site.RequestTargets(), c.targets);
  EXPECT_EQ(testsupport::MessageLines(outcome.messages), std::vector<std::string>{});
  const std::vector<std::string> lines = Lines(outcome.rows);
  ASSERT_EQ(lines.size(), c.rowCount);
  // Numbers continue across pages: the first row of page 2 is 21, not 1.
  for (size_t i = 0; i < outcome.rows.size(); ++i) {
    EXPECT_EQ(outcome.rows[i].number, std::to_string(i + 1));
  }
  for (const auto& [index, line] : c.someRows) EXPECT_EQ(lines[index], site.WithOrigin(line));
}

// With both further pages served, 20 rows from the first page, 20 from the second and 3 from the
// third give 43; a second page without results ends the paging before page 3 is asked for, while a
// third page that is empty or missing still leaves 40 rows and no message.
const std::vector<PagerCase> kPagerCases = {
    {"BothFurtherPages",
     "source5_page2.html",
     "source5_page3.html",
     {"/s/%E6%98%9F%E6%B2%B3", kPage2, kPage3},
     {{0, "1|星河长歌|南山客|{o}/book/5001/"},
      {19, "20|云梦行|白衣|{o}/book/5020/"},
      {20, "21|江湖行|苏九|{o}/book/5021/"},
      {40, "41|风雪旧事|白衣|{o}/book/5041/"},
      {42, "43|江湖旧事|南山客|{o}/book/5043/"}},
     43},
    {"LastFurtherPageEmpty",
     "source5_page2.html",
     "source5_no_results.html",
     {"/s/%E6%98%9F%E6%B2%B3", kPage2, kPage3},
     {{39, "40|烟雨旧事|北冥|{o}/book/5040/"}},
     40},
    {"FirstFurtherPageEmptyStopsThePaging",
     "source5_no_results.html",
     "source5_page3.html",
     {"/s/%E6%98%9F%E6%B2%B3", kPage2},
     {{19, "20|云梦行|白衣|{o}/book/5020/"}},
     20},
    {"LastFurtherPageMissing",
     "source5_page2.html",
     nullptr,
     {"/s/%E6%98%9F%E6%B2%B3", kPage2, kPage3},
     {},
     40},
};

INSTANTIATE_TEST_SUITE_P(, SearchSource5PagerTest, ::testing::ValuesIn(kPagerCases), RowName());

// The query in a pager link is replaced by its encoded form, not left to
// the fetcher: "!" stays as it is in a URL unless encoded here.
TEST(SearchSource5, PagerLinksCarryTheEncodedQuery) {
  SourceSite site(5);
  site.ServeSearch(
      "a!b", text::ReplaceAll(Fixture("source5_results.html"), text::ToGbk("/星河/"), "/a!b/"));
  site.Serve("/page/2/a%21b/", Fixture("source5_page2.html"));
  site.Serve("/page/3/a%21b/", Fixture("source5_page3.html"));
  const SearchOutcome outcome = site.Search("a!b");
  // Each pager request shows "!" as %21, so the source encodes the query itself before following
  // the link.
  EXPECT_EQ(site.RequestTargets(),
            (std::vector<std::string>{"/s/a%21b", "/page/2/a%21b/", "/page/3/a%21b/"}));
  EXPECT_EQ(outcome.rows.size(), 43u);
}

// ---- Every source at once ----------------------------------------------------

class SearchAllTest : public ::testing::Test {
 protected:
  // The context refers to this fixture's fetchers and hosts, so it is valid only while the fixture
  // lives.
  SearchContext Context() const { return {pageFetcher_, winHttpFetcher_, sites_.hosts()}; }

  // The sites are set up for the query "星河", the only query these tests search for.
  testsupport::SearchSites sites_{"星河"};
  const web::PageFetcher pageFetcher_{TestNetwork()};
  const web::WinHttpFetcher winHttpFetcher_{TestNetwork()};
};

TEST_F(SearchAllTest, EachSourceAsAloneInSourceOrderWhateverOrderTheyAnswer) {
  // Source 10 answers first, source 1 last.
  for (int k = 1; k <= kSourceCount; ++k) {
    // Source k is delayed 40 × (kSourceCount + 1 − k) ms, so source 1 waits longest and the last
    // source only 40 ms, reversing the order in which answers arrive.
    sites_.SetDelay(k, std::chrono::milliseconds(40 * (kSourceCount + 1 - k)));
  }
  const std::vector<SourceSearchOutcome> all = RunSearchAll(Context(), "星河");
  ASSERT_EQ(all.size(), static_cast<std::size_t>(kSourceCount));
  for (int k = 1; k <= kSourceCount; ++k) {
    SCOPED_TRACE("source " + std::to_string(k));
    // Results are indexed by source, with source k at k − 1, whatever order the answers came in.
    const SourceSearchOutcome& each = all[static_cast<std::size_t>(k - 1)];
    // Each source run alone must yield the same rows and messages as its share of the combined
    // run.
    const SearchOutcome alone = RunSearch(Context(), k, "星河");
    EXPECT_EQ(each.source, k);
    EXPECT_EQ(each.outcome.rows.size(), 3u);
    EXPECT_EQ(Lines(each.outcome.rows), Lines(alone.rows));
    EXPECT_EQ(testsupport::MessageLines(each.outcome.messages),
              testsupport::MessageLines(alone.messages));
  }
}

TEST_F(SearchAllTest, ASourceThatFailsOrHangsLosesOnlyItsOwnRows) {
  sites_.Refuse(3);
  // How long the stalled answer is waited for: far longer than the whole
  // search takes on this machine now.
  const std::chrono::milliseconds took =
      testsupport::SlowestOf(1, [&] { RunSearchAll(Context(), "星河"); });
  sites_.Stall(6);
  web::NetworkSettings bounds = TestNetwork();
  const auto silence = testsupport::Generous(took, std::chrono::seconds(2));
  // Rounding up keeps a bound of a fraction of a second from shrinking below the measured wait;
  // the setting counts whole seconds.
  bounds.receiveSilenceSeconds = std::chrono::ceil<std::chrono::seconds>(silence).count();
  const web::PageFetcher pageFetcher(bounds);
  const web::WinHttpFetcher winHttpFetcher(bounds);
  const std::vector<SourceSearchOutcome> all =
      RunSearchAll({pageFetcher, winHttpFetcher, sites_.hosts()}, "星河");
  ASSERT_EQ(all.size(), static_cast<std::size_t>(kSourceCount));
  for (int k = 1; k <= kSourceCount; ++k) {
    SCOPED_TRACE("source " + std::to_string(k));
    const SourceSearchOutcome& each = all[static_cast<std::size_t>(k - 1)];
    // Only the refusing source 3 and the stalled source 6 lose their rows; each shows
    // kNothingFound, while every other source still returns its three rows.
    const bool lost = k == 3 || k == 6;
    EXPECT_EQ(each.outcome.rows.size(), lost ? 0u : 3u);
    EXPECT_EQ(testsupport::MessageLines(each.outcome.messages),
              lost ? kNothingFound : std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace sources
