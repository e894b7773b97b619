/*
 * Tests FetchChapterText and LoadChapterText per source against a loopback SourceSite serving each
 * source's chapter fixture. The text cut between a source's markers is compared exactly. The
 * answered, markersFound and httpStatus fields tell a proper answer from a failed or unmarked one.
 * Further cases cover pages missing a marker, a 404 and a dropped connection, an empty or dead
 * link, and unknown sources. The last case runs many threads over one shared fetcher, alternating
 * between a GBK source and a UTF-8 source.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "sources/book_pages.h"
#include "support/source_site.h"
#include "support/test_helpers.h"
#include "text/charset.h"
#include "text/text_ops.h"

namespace sources {
namespace {

using testsupport::RowName;
using testsupport::SourceRowName;
using testsupport::SourceSite;

const std::string kNbsp4 = "&nbsp;&nbsp;&nbsp;&nbsp;";

// Each source has its own "sourceN_chapter.html" fixture.
std::string Chapter(int source) {
  return testsupport::ReadFixture("books/source" + std::to_string(source) + "_chapter.html");
}

// plain is the text with the last argument false; opening is LoadChapterText's text with it true.
struct ChapterPageCase {
  int source;
  std::string plain;
  std::string opening;
};
void PrintTo(const ChapterPageCase& c, std::ostream* out) {
  *out << "source " << c.source;
}

class ChapterTextPageTest : public ::testing::TestWithParam<ChapterPageCase> {};

TEST_P(ChapterTextPageTest, CutsTheChapterPage) {
  const ChapterPageCase& c = GetParam();
  SourceSite site(c.source);
  site.Serve("/book/1.html", Chapter(c.source));
  const std::string link = site.Url("/book/1.html");
  // With false, "&nbsp;" entities stay in the text as sent.
  const ChapterText plain = FetchChapterText(site.fetcher(), c.source, link, false);
  EXPECT_EQ(plain.text, c.plain);
  EXPECT_TRUE(plain.answered);
  EXPECT_TRUE(plain.markersFound);
  EXPECT_EQ(plain.httpStatus, 200);
  // With true, each "&nbsp;" becomes one space, so source 1's kNbsp4 turns into four spaces; other
  // markup is left as it was.
  EXPECT_EQ(LoadChapterText(site.fetcher(), c.source, link, true), c.opening);
  EXPECT_EQ(site.site().LastRequest().RequestLine(), "GET /book/1.html HTTP/1.1");
}

// Source 3's GBK page arrives as UTF-8 text; its single "&nbsp;" before a full-width space becomes
// " " plus that space.
const std::vector<ChapterPageCase> kChapterPages = {
    {1, kNbsp4 + "天色将明，少年背起行囊。\r\n\r\n" + kNbsp4 + "“走吧。”\r\n\r\n",
     "    天色将明，少年背起行囊。\r\n\r\n    “走吧。”\r\n\r\n"},
    // "<br>" vanishes while "<br/>" breaks the line.
    {2, "  山门在云里。\r\n  他走了三天。", "  山门在云里。\r\n  他走了三天。"},
    {3, "　　灯火亮了。\r\n&nbsp;　雨还在下。\r\n", "　　灯火亮了。\r\n 　雨还在下。\r\n"},
    {4, kNbsp4 + "初雪落下。\r\n\r\n" + kNbsp4 + "船到了。", "    初雪落下。\r\n\r\n    船到了。"},
    // The cut ends at the first "<script", whatever script it is.
    {5, "　　星河很亮。\r\n　　他出发了。\r\n&nbsp;完", "　　星河很亮。\r\n　　他出发了。\r\n 完"},
    {6, "    船离了岸。\r\n\r\n    海很大。<br />", "    船离了岸。\r\n\r\n    海很大。<br />"},
    {7, "    夜很长。\r\n\r\n灯灭了。\r\n</div>\r\n", "    夜很长。\r\n\r\n灯灭了。\r\n</div>\r\n"},
    {8, "    他下了山。\r\n\r\n山下有雨。\r\n", "    他下了山。\r\n\r\n山下有雨。\r\n"},
    {9, "    城里起雾了。\r\n\r\n歌声远了。", "    城里起雾了。\r\n\r\n歌声远了。"},
    {10, "    雪落满山。\r\n\r\n门开了。", "    雪落满山。\r\n\r\n门开了。"},
};

INSTANTIATE_TEST_SUITE_P(, ChapterTextPageTest, ::testing::ValuesIn(kChapterPages),
                         SourceRowName());

struct NoTextCase {
  const char* name;
  int source;
  // A captureless lambda converts to this pointer, so each case builds its page lazily when it
  // runs.
  std::string (*page)();
  bool markersFound;
};
void PrintTo(const NoTextCase& c, std::ostream* out) {
  *out << c.name;
}

class ChapterTextNoTextTest : public ::testing::TestWithParam<NoTextCase> {};

TEST_P(ChapterTextNoTextTest, PageWithoutBothMarkersGivesNoText) {
  const NoTextCase& c = GetParam();
  SourceSite site(c.source);
  site.Serve("/book/1.html", c.page());
  const ChapterText text =
      FetchChapterText(site.fetcher(), c.source, site.Url("/book/1.html"), true);
  EXPECT_EQ(text.text, "");
  // markersFound tells a page missing a marker (false) from one whose markers hold nothing (true);
  // both give empty text.
  EXPECT_EQ(text.markersFound, c.markersFound);
  EXPECT_TRUE(text.answered);
}

const std::vector<NoTextCase> kNoTextPages = {
    {"Source7WithoutItsPageChapterBlock", 7,
     [] {
       return text::ReplaceAll(Chapter(7), "<div class=\"page_chapter\">", "<div class=\"page\">");
     },
     false},
    {"Source1BareLineFeedBeforeTheEndMarker", 1,
     [] { return text::ReplaceAll(Chapter(1), "\r\n\t\t<p class", "\n\t\t<p class"); }, false},
    {"Source3WithoutTheStartMarker", 3,
     [] { return text::ReplaceAll(Chapter(3), "id=\"content\"", "id=\"text\""); }, false},
    {"Source9NothingBetweenTheMarkers", 9, [] { return text::ToGbk("<div id=\"content\"></div>"); },
     true},
};

INSTANTIATE_TEST_SUITE_P(, ChapterTextNoTextTest, ::testing::ValuesIn(kNoTextPages), RowName());

// The text is cut from whatever body arrives; `answered` tells the caller
// whether it was a proper answer.
TEST(ChapterText, AnswersOtherThanSuccess) {
  SourceSite site(10);
  testsupport::Route notFound;
  notFound.status = 404;
  notFound.body = Chapter(10);
  // A 404 body is still cut, as the expected text shows, but answered is false and httpStatus
  // keeps 404.
  site.Serve("/gone.html", notFound);
  testsupport::Route dropped;
  dropped.body = Chapter(10);
  // The connection ends 20 bytes into the body, before any marker, so neither answered nor
  // markersFound is set.
  dropped.dropAfterBytes = 20;
  site.Serve("/cut.html", dropped);

  const ChapterText gone = FetchChapterText(site.fetcher(), 10, site.Url("/gone.html"), false);
  EXPECT_FALSE(gone.answered);
  EXPECT_EQ(gone.httpStatus, 404);
  EXPECT_EQ(gone.text, "    雪落满山。\r\n\r\n门开了。");

  const ChapterText cut = FetchChapterText(site.fetcher(), 10, site.Url("/cut.html"), false);
  EXPECT_FALSE(cut.answered);
  EXPECT_FALSE(cut.markersFound);

  // An empty link and a link to a destroyed site both end before any status, so httpStatus stays
  // 0.
  for (const std::string& link : {std::string(), testsupport::LoopbackSite().Url("/1.html")}) {
    SCOPED_TRACE("link '" + link + "'");
    const ChapterText none = FetchChapterText(site.fetcher(), 10, link, false);
    EXPECT_EQ(none.text, "");
    EXPECT_FALSE(none.answered);
    EXPECT_FALSE(none.markersFound);
    EXPECT_EQ(none.httpStatus, 0);
  }
}

class ChapterTextUnknownSourceTest : public ::testing::TestWithParam<int> {};

TEST_P(ChapterTextUnknownSourceTest, FetchesNothing) {
  SourceSite site(1);
  site.Serve("/book/1.html", Chapter(1));
  const ChapterText text =
      FetchChapterText(site.fetcher(), GetParam(), site.Url("/book/1.html"), true);
  EXPECT_EQ(text.text, "");
  EXPECT_FALSE(text.answered);
  // An unknown source number must return before making any request.
  EXPECT_TRUE(site.site().Requests().empty());
}

INSTANTIATE_TEST_SUITE_P(, ChapterTextUnknownSourceTest, ::testing::Values(0, 11), SourceRowName());

// Downloads call in from many worker threads at once, on one fetcher, and
// the rule can differ from call to call.
TEST(ChapterText, ManyThreadsAtOnce) {
  SourceSite gbkSite(3);
  SourceSite httpsSite(10);
  // The trailing "*" serves the fixture at every path under "/book/", so each call can use a path
  // of its own.
  gbkSite.Serve("/book/*", Chapter(3));
  httpsSite.Serve("/book/*", Chapter(10));
  // Both sources go through this one fetcher, although it belongs to the GBK site's SourceSite.
  const web::PageFetcher& fetcher = gbkSite.fetcher();
  const std::string gbkText = "　　灯火亮了。\r\n&nbsp;　雨还在下。\r\n";
  const std::string utf8Text = "    雪落满山。\r\n\r\n门开了。";

  constexpr int kThreads = 8;
  constexpr int kCallsEach = 25;
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kCallsEach; ++i) {
        // Alternating on t + i mixes both sources within every thread: thread 0 reads GBK, then
        // UTF-8, then GBK.
        const bool gbk = (t + i) % 2 == 0;
        // t * 25 + i gives each of the 200 calls a distinct path, 0 to 199.
        const std::string path = "/book/" + std::to_string(t * kCallsEach + i) + ".html";
        const std::string text = gbk ? LoadChapterText(fetcher, 3, gbkSite.Url(path), false)
                                     : LoadChapterText(fetcher, 10, httpsSite.Url(path), false);
        // The counter is atomic because all eight threads update it at once.
        if (text != (gbk ? gbkText : utf8Text)) ++wrong;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
  // Each call must make exactly one request: 8 threads times 25 calls gives 200 in total.
  EXPECT_EQ(gbkSite.site().Requests().size() + httpsSite.site().Requests().size(),
            static_cast<size_t>(kThreads * kCallsEach));
}

}  // namespace
}  // namespace sources
