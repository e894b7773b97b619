/*
 * Runs RunChapterList for the ten built-in sources against a loopback SourceSite and checks what
 * it returns. Each test serves a page, runs the list, and compares three things: rows flattened by
 * Lines with "{o}" replaced by the site's origin, messages flattened by MessageLines, and
 * closeWindow. Some tests also check the requests the site recorded. The cases cover each source's
 * fixture book page, small hand-written edge pages, and how chapter links join the book link. They
 * also cover source 4's heading guard, pages without entries, an unreachable site, and source
 * numbers outside the table.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "sources/book_pages.h"
#include "support/source_site.h"
#include "support/test_helpers.h"
#include "text/text_ops.h"
#include "web/page_fetcher.h"

namespace sources {
namespace {

using testsupport::RowName;
using testsupport::SourceRowName;
using testsupport::SourceSite;

std::string BookFixture(const std::string& name) {
  return testsupport::ReadFixture("books/" + name);
}

// "number|name|link" per row, so that a failure shows the whole row.
std::vector<std::string> Lines(const std::vector<ChapterRow>& rows) {
  std::vector<std::string> lines;
  for (const ChapterRow& row : rows) lines.push_back(row.number + "|" + row.name + "|" + row.link);
  return lines;
}

// Messages compare as "text|title|icon"; these two have an empty title and differ only in the
// icon.
const std::string kListFailedInformation = "拉取章节失败！||information";
const std::string kListFailedError = "拉取章节失败！||error";
const std::string kSource4Guard =
    "怎么说呢，部分小说本身会有乱码的出现，我就不处理了，所以干脆不显示，换个书源试试。|系统提示|"
    "information";

// path is both where the page is served and what is requested; rows use "{o}" for the origin.
struct BookPageCase {
  int source;
  std::string path;
  std::vector<std::string> rows;
};
// gtest prints a failing parameter by this rather than by its bytes.
void PrintTo(const BookPageCase& c, std::ostream* out) {
  *out << "source " << c.source;
}

class ChapterListPageTest : public ::testing::TestWithParam<BookPageCase> {};

TEST_P(ChapterListPageTest, ReadsTheBookPage) {
  const BookPageCase& c = GetParam();
  SourceSite site(c.source);
  site.Serve(c.path, BookFixture("source" + std::to_string(c.source) + "_book.html"));
  const ChapterListOutcome outcome = RunChapterList(site.Context(), c.source, site.Url(c.path));
  // Origin substitution happens here, so the expected rows stay independent of the port the site
  // took.
  EXPECT_EQ(Lines(outcome.rows), site.WithOrigin(c.rows));
  EXPECT_EQ(testsupport::MessageLines(outcome.messages), std::vector<std::string>{});
  EXPECT_FALSE(outcome.closeWindow);
  // The list is expected to come from exactly one GET of the book path, with no other request.
  ASSERT_EQ(site.site().Requests().size(), 1u);
  EXPECT_EQ(site.site().LastRequest().RequestLine(), "GET " + c.path + " HTTP/1.1");
}

// Source 3's expected links point at a host other than the loopback origin, so its page's absolute
// links are kept as written rather than rebuilt on the origin.
const std::vector<BookPageCase> kBookPages = {
    {1,
     "/book/1001/",
     {"1|第一章 离乡|{o}/book/1001/1.html", "2|第二章 夜航|{o}/book/1001/2.html",
      "3|第三章 长歌|{o}/book/1001/3.html"}},
    // Only the first line of entries is listed.
    {2,
     "/biquge_2001/",
     {"1|第一章 入山|{o}/biquge_2001/1.html", "2|第二章 练剑|{o}/biquge_2001/2.html",
      "3|第三章 问剑|{o}/biquge_2001/3.html"}},
    {3,
     "/book/3001/",
     {"1|第一章 灯火|http://source3.invalid/book/3001/1.html",
      "2|第二章 夜雨|http://source3.invalid/book/3001/2.html"}},
    // The latest chapters ahead of "正文</dt>" are not listed.
    {4,
     "/book/4001/",
     {"1|第一章 初雪|{o}/book/4001/1.html", "2|第二章 渡口|{o}/book/4001/2.html",
      "3|第三章 江南|{o}/book/4001/3.html"}},
    {5,
     "/book/5001/",
     {"1|第一章 星河|{o}/book/5001/1.html", "2|第二章 远行|{o}/book/5001/2.html",
      "3|第三章 长歌|{o}/book/5001/3.html"}},
    // The latest chapters shown ahead of the full list are listed once.
    {6,
     "/book/6001/",
     {"1|第一章 出海|{o}/book/6001/1.html", "2|第二章 山海|{o}/book/6001/2.html",
      "3|第三章 旧事|{o}/book/6001/3.html"}},
    // Case-sensitive: the upper-case entry is not listed.
    {7,
     "/book/7001/",
     {"1|第一章 长夜|{o}/book/7001/1.html", "2|第二章 破晓|{o}/book/7001/2.html"}},
    // A name with a space is not listed.
    {8, "/book/8001/", {"1|第一章下山|{o}/book/8001/1.html", "2|第三章出剑|{o}/book/8001/3.html"}},
    {9, "/book/9001/", {"1|第一章 云梦|{o}/book/9001/1.html", "2|第二章|{o}/book/9001/2.html"}},
    {10,
     "/book/10001/",
     {"1|第一章 风雪|{o}/book/10001/1.html", "2|第二章 夜归|{o}/book/10001/2.html"}},
};

// SourceRowName names each row by its source.
INSTANTIATE_TEST_SUITE_P(, ChapterListPageTest, ::testing::ValuesIn(kBookPages), SourceRowName());

// Each edge page is served at "/book/", so a relative link such as "2.html" on source 6 is
// expected as "{o}/book/2.html".
struct EdgePageCase {
  const char* name;
  int source;
  std::string page;  // as text; GBK sources get it encoded
  std::vector<std::string> rows;
  std::vector<std::string> messages;
};
void PrintTo(const EdgePageCase& c, std::ostream* out) {
  *out << c.name;
}

class ChapterListEdgePageTest : public ::testing::TestWithParam<EdgePageCase> {};

TEST_P(ChapterListEdgePageTest, ReadsWhatThePageHolds) {
  const EdgePageCase& c = GetParam();
  SourceSite site(c.source);
  // AsSent turns the text into the bytes the source's site would send, GBK for the GBK sources.
  site.Serve("/book/", site.AsSent(c.page));
  const ChapterListOutcome outcome = RunChapterList(site.Context(), c.source, site.Url("/book/"));
  EXPECT_EQ(Lines(outcome.rows), site.WithOrigin(c.rows));
  EXPECT_EQ(testsupport::MessageLines(outcome.messages), c.messages);
  EXPECT_FALSE(outcome.closeWindow);
}

// In the first case, the two entries on one line yield one row that takes the first link and the
// second name. The rows are then numbered 1 and 2 in list order.
const std::vector<EdgePageCase> kEdgePages = {
    // A line of two entries makes one match: the link is cut back to the
    // first entry's, the name is the last one's.
    {"Source1TwoEntriesOnALine",
     1,
     "<dd><a href =\"/b/1.html\">第一章</a></dd><dd><a href =\"/b/2.html\">第二章</a></dd>\n"
     "<dd><a href =\"/b/3.html\">第三章</a></dd>\n",
     {"1|第二章|{o}/b/1.html", "2|第三章|{o}/b/3.html"},
     {}},
    {"Source2BlockWithoutAFollowingDiv",
     2,
     "<dt>正文</dt>\n<dd><a href=\"/b/1.html\">第一章</a></dd>\n</dl>",
     {},
     {kListFailedInformation}},
    {"Source2FirstLineHoldsOneEntry",
     2,
     "<dt>正文</dt>\n<dd><a href=\"/b/1.html\">第一章</a></dd>\n"
     "<dd><a href=\"/b/2.html\">第二章</a></dd><dd><a href=\"/b/3.html\">第三章</a></dd>\n"
     "<div class=\"footer\">",
     {"1|第一章|{o}/b/1.html"},
     {}},
    {"Source3RelativeLinksKept",
     3,
     "<dt>正文</dt>\n<dd><a href=\"2.html\">第二章</a></dd>\n<div class=\"footer\">",
     {"1|第二章|2.html"},
     {}},
    {"Source5EntryWithoutAName",
     5,
     "<div class=\"clc\"><a href=\"/b/1.html\"></a></div>\n",
     {"1||{o}/b/1.html"},
     {}},
    // Volumes: only the entries after the last 正文卷 heading are listed.
    {"Source6AfterTheLastMainTextVolume",
     6,
     "<dl><dt>最新章节</dt>\n<dd><a href =\"9.html\">第九章</a></dd>\n"
     "<dt>第一卷 正文卷</dt>\n<dd><a href =\"1.html\">第一章</a></dd>\n"
     "<dt>第二卷 正文卷</dt>\n<dd><a href =\"2.html\">第二章</a></dd>\n</dl>",
     {"1|第二章|{o}/book/2.html"},
     {}},
    {"Source6NoLatestChapters",
     6,
     "<dl>\n<dd><a href =\"1.html\">第一章</a></dd>\n<dd><a href =\"2.html\">第二章</a></dd>\n",
     {"1|第一章|{o}/book/1.html", "2|第二章|{o}/book/2.html"},
     {}},
};

// RowName names each row by the case's name.
INSTANTIATE_TEST_SUITE_P(, ChapterListEdgePageTest, ::testing::ValuesIn(kEdgePages), RowName());

// Sources 6, 8 and 10 put the page's link right after the book link: no
// slash is added or removed.
struct BookLinkCase {
  // The path has no trailing slash, so "/book/6001" plus "1.html" yields ".../book/60011.html",
  // which is what the test expects.
  int source;
  std::string path;
};
void PrintTo(const BookLinkCase& c, std::ostream* out) {
  *out << "source " << c.source;
}

class ChapterListBookLinkTest : public ::testing::TestWithParam<BookLinkCase> {};

TEST_P(ChapterListBookLinkTest, LinksFollowTheBookLinkDirectly) {
  const BookLinkCase& c = GetParam();
  SourceSite site(c.source);
  site.Serve(c.path, BookFixture("source" + std::to_string(c.source) + "_book.html"));
  const ChapterListOutcome outcome = RunChapterList(site.Context(), c.source, site.Url(c.path));
  ASSERT_FALSE(outcome.rows.empty());
  // Plain concatenation is the rule being pinned here; joining as a URL would give "/book/1.html".
  EXPECT_EQ(outcome.rows[0].link, site.Url(c.path) + "1.html");
}

INSTANTIATE_TEST_SUITE_P(, ChapterListBookLinkTest,
                         ::testing::Values(BookLinkCase{6, "/book/6001"},
                                           BookLinkCase{8, "/book/8001"},
                                           BookLinkCase{10, "/book/10001"}),
                         SourceRowName());

// Stripping the marker text "正文" from the heading turns source 4's page into one it refuses.
TEST(ChapterList, Source4NeedsTheMainTextHeading) {
  SourceSite site(4);
  site.Serve("/book/4001/",
             text::ReplaceAll(BookFixture("source4_book.html"), "正文</dt>", "</dt>"));
  const ChapterListOutcome outcome = RunChapterList(site.Context(), 4, site.Url("/book/4001/"));
  EXPECT_TRUE(outcome.rows.empty());
  EXPECT_EQ(testsupport::MessageLines(outcome.messages), std::vector<std::string>{kSource4Guard});
  // Only this guard closes the window; the other failures leave it open.
  EXPECT_TRUE(outcome.closeWindow);
}

class ChapterListFailureTest : public ::testing::TestWithParam<int> {};

// A page with no entries: sources 1 to 4 inform, 5 to 10 report an error.
TEST_P(ChapterListFailureTest, PageWithoutChapters) {
  const int source = GetParam();
  const std::string page =
      "<html><body><dl><dt>正文</dt>\n</dl><div class=\"footer\"></div><div id=\"dahengfu\"></div>"
      "</body></html>";
  SourceSite site(source);
  site.Serve("/book/", site.AsSent(page));
  const ChapterListOutcome outcome = RunChapterList(site.Context(), source, site.Url("/book/"));
  EXPECT_TRUE(outcome.rows.empty());
  EXPECT_EQ(testsupport::MessageLines(outcome.messages),
            std::vector<std::string>{source <= 4 ? kListFailedInformation : kListFailedError});
  EXPECT_FALSE(outcome.closeWindow);
}

TEST_P(ChapterListFailureTest, UnreachableSite) {
  const int source = GetParam();
  // The temporary site is destroyed at the end of this statement. The test relies on nothing
  // answering at its origin afterwards.
  const std::string closedOrigin = testsupport::LoopbackSite().Origin();
  web::PageFetcher fetcher(testsupport::TestNetwork());
  const SourceHosts hosts = SourceHosts::Defaults();
  const ChapterListOutcome outcome =
      RunChapterList({fetcher, hosts}, source, closedOrigin + "/book/");
  EXPECT_TRUE(outcome.rows.empty());
  // A failed fetch differs from an empty page for source 4 only: it shows the guard and closes the
  // window, while 1 to 3 inform and 5 to 10 report an error.
  const std::string expected = source == 4   ? kSource4Guard
                               : source <= 3 ? kListFailedInformation
                                             : kListFailedError;
  EXPECT_EQ(testsupport::MessageLines(outcome.messages), std::vector<std::string>{expected});
  EXPECT_EQ(outcome.closeWindow, source == 4);
}

// Range excludes its end, so this runs sources 1 to kSourceCount.
INSTANTIATE_TEST_SUITE_P(, ChapterListFailureTest, ::testing::Range(1, kSourceCount + 1),
                         SourceRowName());

class ChapterListUnknownSourceTest : public ::testing::TestWithParam<int> {};

TEST_P(ChapterListUnknownSourceTest, FetchesNothing) {
  SourceSite site(1);
  site.Serve("/book/1001/", BookFixture("source1_book.html"));
  const ChapterListOutcome outcome =
      RunChapterList(site.Context(), GetParam(), site.Url("/book/1001/"));
  EXPECT_TRUE(outcome.rows.empty());
  EXPECT_TRUE(outcome.messages.empty());
  EXPECT_FALSE(outcome.closeWindow);
  // An unknown source number must return before any request is made.
  EXPECT_TRUE(site.site().Requests().empty());
}

// Values just outside the numbers 1 to 10 used above, on both sides, plus a negative one.
INSTANTIATE_TEST_SUITE_P(, ChapterListUnknownSourceTest, ::testing::Values(0, 11, -1),
                         SourceRowName());

}  // namespace
}  // namespace sources
