#include <gtest/gtest.h>

#include "sources/book_pages.h"
#include "support/source_site.h"
#include "text/charset.h"

namespace sources {
namespace {

std::string BookFixture(const std::string& name) {
  return testsupport::ReadFixture("books/" + name);
}

using testsupport::SourceSite;

bool GbkSite(int source) {
  return source == 3 || source == 5 || (source >= 7 && source <= 9);
}

// The page as source `source` sends it.
std::string AsSent(int source, const std::string& text) {
  return GbkSite(source) ? text::ToGbk(text) : text;
}

// "number|name|link" per row, so that a failure shows the whole row.
std::vector<std::string> Lines(const std::vector<ChapterRow>& rows) {
  std::vector<std::string> lines;
  for (const ChapterRow& row : rows) lines.push_back(row.number + "|" + row.name + "|" + row.link);
  return lines;
}

std::vector<std::string> WithOrigin(const SourceSite& site, std::vector<std::string> lines) {
  for (std::string& line : lines) line = site.WithOrigin(line);
  return lines;
}

const std::string kListFailedInformation = "拉取章节失败！||information";
const std::string kListFailedError = "拉取章节失败！||error";
const std::string kSource4Guard =
    "怎么说呢，部分小说本身会有乱码的出现，我就不处理了，所以干脆不显示，换个书源试试。|系统提示|"
    "information";

TEST(ChapterList, EachSourceReadsItsBookPage) {
  struct Case {
    int source;
    std::string path;
    std::vector<std::string> rows;
  };
  const Case cases[] = {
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
      {8,
       "/book/8001/",
       {"1|第一章下山|{o}/book/8001/1.html", "2|第三章出剑|{o}/book/8001/3.html"}},
      {9, "/book/9001/", {"1|第一章 云梦|{o}/book/9001/1.html", "2|第二章|{o}/book/9001/2.html"}},
      {10,
       "/book/10001/",
       {"1|第一章 风雪|{o}/book/10001/1.html", "2|第二章 夜归|{o}/book/10001/2.html"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("source " + std::to_string(c.source));
    SourceSite site(c.source);
    site.Serve(c.path, BookFixture("source" + std::to_string(c.source) + "_book.html"));
    const ChapterListOutcome outcome = RunChapterList(site.Context(), c.source, site.Url(c.path));
    EXPECT_EQ(Lines(outcome.rows), WithOrigin(site, c.rows));
    EXPECT_EQ(testsupport::MessageLines(outcome.messages), std::vector<std::string>{});
    EXPECT_FALSE(outcome.closeWindow);
    ASSERT_EQ(site.site().Requests().size(), 1u);
    EXPECT_EQ(site.site().LastRequest().RequestLine(), "GET " + c.path + " HTTP/1.1");
  }
}

TEST(ChapterList, EdgePages) {
  struct Case {
    const char* name;
    int source;
    std::string page;  // as text; GBK sources get it encoded
    std::vector<std::string> rows;
    std::vector<std::string> messages;
  };
  const Case cases[] = {
      // A line of two entries makes one match: the link is cut back to the
      // first entry's, the name is the last one's.
      {"source 1, two entries on a line",
       1,
       "<dd><a href =\"/b/1.html\">第一章</a></dd><dd><a href =\"/b/2.html\">第二章</a></dd>\n"
       "<dd><a href =\"/b/3.html\">第三章</a></dd>\n",
       {"1|第二章|{o}/b/1.html", "2|第三章|{o}/b/3.html"},
       {}},
      {"source 2, a block without a following div",
       2,
       "<dt>正文</dt>\n<dd><a href=\"/b/1.html\">第一章</a></dd>\n</dl>",
       {},
       {kListFailedInformation}},
      {"source 2, the first line holds one entry",
       2,
       "<dt>正文</dt>\n<dd><a href=\"/b/1.html\">第一章</a></dd>\n"
       "<dd><a href=\"/b/2.html\">第二章</a></dd><dd><a href=\"/b/3.html\">第三章</a></dd>\n"
       "<div class=\"footer\">",
       {"1|第一章|{o}/b/1.html"},
       {}},
      {"source 3, relative links kept",
       3,
       "<dt>正文</dt>\n<dd><a href=\"2.html\">第二章</a></dd>\n<div class=\"footer\">",
       {"1|第二章|2.html"},
       {}},
      {"source 5, an entry without a name",
       5,
       "<div class=\"clc\"><a href=\"/b/1.html\"></a></div>\n",
       {"1||{o}/b/1.html"},
       {}},
      {"source 6, volumes: after the last 正文卷",
       6,
       "<dl><dt>最新章节</dt>\n<dd><a href =\"9.html\">第九章</a></dd>\n"
       "<dt>第一卷 正文卷</dt>\n<dd><a href =\"1.html\">第一章</a></dd>\n"
       "<dt>第二卷 正文卷</dt>\n<dd><a href =\"2.html\">第二章</a></dd>\n</dl>",
       {"1|第二章|{o}/book/2.html"},
       {}},
      {"source 6, no latest chapters",
       6,
       "<dl>\n<dd><a href =\"1.html\">第一章</a></dd>\n<dd><a href =\"2.html\">第二章</a></dd>\n",
       {"1|第一章|{o}/book/1.html", "2|第二章|{o}/book/2.html"},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SourceSite site(c.source);
    site.Serve("/book/", AsSent(c.source, c.page));
    const ChapterListOutcome outcome = RunChapterList(site.Context(), c.source, site.Url("/book/"));
    EXPECT_EQ(Lines(outcome.rows), WithOrigin(site, c.rows));
    EXPECT_EQ(testsupport::MessageLines(outcome.messages), c.messages);
    EXPECT_FALSE(outcome.closeWindow);
  }
}

// Sources 6, 8 and 10 put the page's link right after the book link: no
// slash is added or removed.
TEST(ChapterList, LinksFollowTheBookLinkDirectly) {
  for (const auto& [source, path] : std::vector<std::pair<int, std::string>>{
           {6, "/book/6001"}, {8, "/book/8001"}, {10, "/book/10001"}}) {
    SCOPED_TRACE("source " + std::to_string(source));
    SourceSite site(source);
    site.Serve(path, BookFixture("source" + std::to_string(source) + "_book.html"));
    const ChapterListOutcome outcome = RunChapterList(site.Context(), source, site.Url(path));
    ASSERT_FALSE(outcome.rows.empty());
    EXPECT_EQ(outcome.rows[0].link, site.Url(path) + "1.html");
  }
}

TEST(ChapterList, Source4NeedsTheMainTextHeading) {
  SourceSite site(4);
  site.Serve("/book/4001/",
             text::ReplaceAll(BookFixture("source4_book.html"), "正文</dt>", "</dt>"));
  const ChapterListOutcome outcome = RunChapterList(site.Context(), 4, site.Url("/book/4001/"));
  EXPECT_TRUE(outcome.rows.empty());
  EXPECT_EQ(testsupport::MessageLines(outcome.messages), std::vector<std::string>{kSource4Guard});
  EXPECT_TRUE(outcome.closeWindow);
}

// A page with no entries: sources 1 to 4 inform, 5 to 10 report an error.
TEST(ChapterList, PagesWithoutChaptersFail) {
  const std::string page =
      "<html><body><dl><dt>正文</dt>\n</dl><div class=\"footer\"></div><div id=\"dahengfu\"></div>"
      "</body></html>";
  for (int source = 1; source <= kSourceCount; ++source) {
    SCOPED_TRACE("source " + std::to_string(source));
    SourceSite site(source);
    site.Serve("/book/", AsSent(source, page));
    const ChapterListOutcome outcome = RunChapterList(site.Context(), source, site.Url("/book/"));
    EXPECT_TRUE(outcome.rows.empty());
    EXPECT_EQ(testsupport::MessageLines(outcome.messages),
              std::vector<std::string>{source <= 4 ? kListFailedInformation : kListFailedError});
    EXPECT_FALSE(outcome.closeWindow);
  }
}

TEST(ChapterList, UnreachableSiteFails) {
  const std::string closedOrigin = testsupport::LoopbackSite().Origin();
  web::PageFetcher fetcher(testsupport::TestNetwork());
  const SourceHosts hosts = SourceHosts::Defaults();
  for (int source = 1; source <= kSourceCount; ++source) {
    SCOPED_TRACE("source " + std::to_string(source));
    const ChapterListOutcome outcome =
        RunChapterList({fetcher, hosts}, source, closedOrigin + "/book/");
    EXPECT_TRUE(outcome.rows.empty());
    const std::string expected = source == 4   ? kSource4Guard
                                 : source <= 3 ? kListFailedInformation
                                               : kListFailedError;
    EXPECT_EQ(testsupport::MessageLines(outcome.messages), std::vector<std::string>{expected});
    EXPECT_EQ(outcome.closeWindow, source == 4);
  }
}

TEST(ChapterList, UnknownSourceFetchesNothing) {
  SourceSite site(1);
  site.Serve("/book/1001/", BookFixture("source1_book.html"));
  for (int source : {0, 11, -1}) {
    const ChapterListOutcome outcome =
        RunChapterList(site.Context(), source, site.Url("/book/1001/"));
    EXPECT_TRUE(outcome.rows.empty());
    EXPECT_TRUE(outcome.messages.empty());
    EXPECT_FALSE(outcome.closeWindow);
  }
  EXPECT_TRUE(site.site().Requests().empty());
}

}  // namespace
}  // namespace sources
