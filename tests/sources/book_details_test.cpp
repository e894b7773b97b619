/*
 * Tests ReadBookDetails, which reads a book's page from one of the numbered sources and returns
 * its details, the messages to show and whether the details window opens. Each source's fixture
 * page is served by a local SourceSite, and the cases compare every field, expect no messages and
 * expect exactly one GET of the page. Further cases cover damaged pages, an unreachable site,
 * sources 2 and 6 that are refused with a notice before any fetch, and numbers 0 and 11, which
 * fetch and show nothing. A last test checks that LoadCover unpacks gzip pictures only for source
 * 10.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "sources/book_pages.h"
#include "support/source_site.h"
#include "support/test_helpers.h"
#include "text/charset.h"
#include "text/text_ops.h"
#include "web/cover_fetcher.h"
#include "web/gzip.h"
#include "web/page_fetcher.h"

namespace sources {
namespace {

using testsupport::RowName;
using testsupport::SourceRowName;
using testsupport::SourceSite;

std::string BookFixture(const std::string& name) {
  return testsupport::ReadFixture("books/" + name);
}

// The row of the result list the details are asked for.
const std::string kRowName = "列表书名";
// Sources 5, 9 and 10 expect these as their author and title, and 5 and 10 still do when nothing
// can be fetched.
const std::string kRowAuthor = "列表作者";

// One "field=value" line per field, so that a failure shows which differs.
std::vector<std::string> Fields(const BookDetails& d) {
  return {"cover=" + d.coverLink,        "author=" + d.author, "title=" + d.title,
          "updated=" + d.updated,        "status=" + d.status, "latest=" + d.latest,
          "description=" + d.description};
}

DetailsOutcome Read(const SourceSite& site, const std::string& path) {
  return ReadBookDetails(site.Context(), site.source(), site.Url(path), kRowName, kRowAuthor);
}

struct BookPageCase {
  int source;
  std::string path;
  BookDetails details;
};
// Lets gtest print a case by its source number rather than its raw bytes.
void PrintTo(const BookPageCase& c, std::ostream* out) {
  *out << "source " << c.source;
}

class BookDetailsPageTest : public ::testing::TestWithParam<BookPageCase> {};

TEST_P(BookDetailsPageTest, ReadsTheBookPage) {
  const BookPageCase& c = GetParam();
  SourceSite site(c.source);
  // Fixtures are named per source, such as source7_book.html for source 7.
  site.Serve(c.path, BookFixture("source" + std::to_string(c.source) + "_book.html"));
  const DetailsOutcome outcome = Read(site, c.path);
  EXPECT_TRUE(outcome.openWindow);
  EXPECT_EQ(testsupport::MessageLines(outcome.messages), std::vector<std::string>{});
  EXPECT_EQ(Fields(outcome.details), site.WithOrigin(Fields(c.details)));
  // Exactly one request, so the page is read without any further fetch.
  ASSERT_EQ(site.site().Requests().size(), 1u);
  EXPECT_EQ(site.site().LastRequest().RequestLine(), "GET " + c.path + " HTTP/1.1");
}

const std::vector<BookPageCase> kBookPages = {
    {1,
     "/book/1001/",
     {"https://source1.invalid/cover/1001.jpg", "南山客", "星河长歌", "2023-06-18 21:30:05", "连载",
      "第三章 长歌", "少年离乡，随星河远行。"}},
    {3,
     "/book/3001/",
     {"http://source3.invalid/cover/3001.jpg", "墨北", "长夜行", "2023-06-16", "连载",
      "第二章 夜雨", "长夜里有一盏灯。"}},
    {4,
     "/book/4001/",
     {"https://source4.invalid/cover/4001.jpg", "青灯", "雪落江南", "2023-06-15 09:00", "完结",
      "第三章 江南", "一场雪，落在江南。"}},
    // The first picture of the block is the cover; the description loses
    // "<br>" and "<br/>" without line breaks and keeps "<br />".
    {5,
     "/book/5001/",
     {"http://source5.invalid/cover/5001.jpg", kRowAuthor, kRowName, "2023-06-01", "",
      "第三章 长歌", "星河之下，有人远行。<br />归期未定。"}},
    {7,
     "/book/7001/",
     {"http://source7.invalid/cover/7001.jpg", "风起时", "长夜行", "2023-06-14", "连载",
      "第二章 破晓", "夜很长，路也很长。"}},
    {8,
     "/book/8001/",
     {"https://source8.invalid/cover/8001.jpg", "风起时", "青云剑录", "2023-06-17 12:00", "连载",
      "第三章出剑", "剑出青云。"}},
    {9,
     "/book/9001/",
     {"{o}/cover/9001.jpg", kRowAuthor, kRowName, "2023-06-18 08:00", "", "",
      "云梦泽畔，\r\n  有一座城。城中有歌。"}},
    {10,
     "/book/10001/",
     {"https://source10.invalid/cover/10001.jpg", kRowAuthor, kRowName, "2023-06-18", "", "",
      "  风雪夜，\r\n有人归来。\r\n炉火未熄。"}},
};

INSTANTIATE_TEST_SUITE_P(, BookDetailsPageTest, ::testing::ValuesIn(kBookPages), SourceRowName());

struct EdgePageCase {
  const char* name;
  int source;
  std::string (*page)();  // bytes as sent
  BookDetails details;
};
void PrintTo(const EdgePageCase& c, std::ostream* out) {
  *out << c.name;
}

class BookDetailsEdgePageTest : public ::testing::TestWithParam<EdgePageCase> {};

TEST_P(BookDetailsEdgePageTest, ReadsWhatThePageHolds) {
  const EdgePageCase& c = GetParam();
  SourceSite site(c.source);
  // Served under /book/ whatever the source, with the bytes the case builds.
  site.Serve("/book/", c.page());
  const DetailsOutcome outcome = Read(site, "/book/");
  EXPECT_TRUE(outcome.openWindow);
  EXPECT_EQ(Fields(outcome.details), site.WithOrigin(Fields(c.details)));
}

// Source 7's GBK page without meta tags leaves every field empty, title and author included. For
// source 10 the expected update time is what follows an ASCII colon: the full-width colon after
// 最后更新 does not count, so a bare date gives nothing and 2023-06-18 21:30 gives 30. Source 9 turns
// &nbsp; into a space and <br> and <br/> into CRLF, so its intro becomes two spaces, 两行, CRLF, 之间,
// CRLF and one space.
const std::vector<EdgePageCase> kEdgePages = {
    // The value runs on to the next tag that ends without a space.
    {"Source1MetaTagWithASpaceBeforeTheSlash",
     1,
     [] {
       // Only the author meta tag changes, so title, status and the rest read as in the plain
       // source 1 case.
       return text::ReplaceAll(BookFixture("source1_book.html"), "content=\"南山客\"/>",
                               "content=\"南山客\" />");
     },
     {"https://source1.invalid/cover/1001.jpg",
      "南山客\" />\n<meta property=\"og:novel:status\" content=\"连载", "星河长歌",
      "2023-06-18 21:30:05", "连载", "第三章 长歌", "少年离乡，随星河远行。"}},
    {"Source7MetaTagsMissing",
     7,
     [] { return text::ToGbk("<html><head><title>长夜行</title></head></html>"); },
     {}},
    {"Source10UpdateTimeWithoutAColon",
     10,
     [] { return std::string("<div id=\"maininfo\"><p>最后更新：2023年6月18日</p></div>"); },
     {"", kRowAuthor, kRowName, "", "", "", ""}},
    {"Source10UpdateTimeWithAClockTime",
     10,
     [] { return std::string("<div id=\"maininfo\"><p>最后更新：2023-06-18 21:30</p></div>"); },
     {"", kRowAuthor, kRowName, "30", "", "", ""}},
    {"Source9WithoutACover",
     9,
     [] { return text::ToGbk("<div id=\"intro\">&nbsp;&nbsp;两行<br>之间<br/>&nbsp;</div>"); },
     {"{o}", kRowAuthor, kRowName, "", "", "", "  两行\r\n之间\r\n "}},
};

INSTANTIATE_TEST_SUITE_P(, BookDetailsEdgePageTest, ::testing::ValuesIn(kEdgePages), RowName());

class BookDetailsUnreachableTest : public ::testing::TestWithParam<int> {};

// A page that cannot be fetched gives empty fields and the window still opens.
TEST_P(BookDetailsUnreachableTest, SiteGivesEmptyFields) {
  const int source = GetParam();
  // The LoopbackSite is a temporary destroyed at the end of this statement, so only its origin
  // string outlives it.
  const std::string closedOrigin = testsupport::LoopbackSite().Origin();
  web::PageFetcher fetcher(testsupport::TestNetwork());
  const SourceHosts hosts = SourceHosts::Defaults();
  const DetailsOutcome outcome =
      ReadBookDetails({fetcher, hosts}, source, closedOrigin + "/book/", kRowName, kRowAuthor);
  EXPECT_TRUE(outcome.openWindow);
  EXPECT_TRUE(outcome.messages.empty());
  BookDetails expected;
  // Source 1 leaves title and author empty, while 5 and 10 fill them from the list row even with
  // nothing fetched.
  if (source != 1) {
    expected.author = kRowAuthor;
    expected.title = kRowName;
  }
  EXPECT_EQ(Fields(outcome.details), Fields(expected));
}

INSTANTIATE_TEST_SUITE_P(, BookDetailsUnreachableTest, ::testing::Values(1, 5, 10),
                         SourceRowName());

class BookDetailsRefusedTest : public ::testing::TestWithParam<int> {};

TEST_P(BookDetailsRefusedTest, FetchesNothingAndSaysSo) {
  const int source = GetParam();
  SourceSite site(source);
  site.Serve("/book/", BookFixture("source" + std::to_string(source) + "_book.html"));
  const DetailsOutcome outcome = Read(site, "/book/");
  // Sources 2 and 6 keep the window shut, show one notice and send no request, even though their
  // fixture is served.
  EXPECT_FALSE(outcome.openWindow);
  EXPECT_EQ(testsupport::MessageLines(outcome.messages),
            std::vector<std::string>{"暂不支持！|系统提示|information"});
  EXPECT_EQ(outcome.details, BookDetails{});
  EXPECT_TRUE(site.site().Requests().empty());
}

INSTANTIATE_TEST_SUITE_P(, BookDetailsRefusedTest, ::testing::Values(2, 6), SourceRowName());

class BookDetailsUnknownSourceTest : public ::testing::TestWithParam<int> {};

TEST_P(BookDetailsUnknownSourceTest, FetchesNothing) {
  // A source 1 site is served so that any fetch made for the unknown source would show up as a
  // request.
  SourceSite site(1);
  site.Serve("/book/", BookFixture("source1_book.html"));
  const DetailsOutcome outcome =
      ReadBookDetails(site.Context(), GetParam(), site.Url("/book/"), kRowName, kRowAuthor);
  EXPECT_FALSE(outcome.openWindow);
  EXPECT_TRUE(outcome.messages.empty());
  EXPECT_TRUE(site.site().Requests().empty());
}

INSTANTIATE_TEST_SUITE_P(, BookDetailsUnknownSourceTest, ::testing::Values(0, 11), SourceRowName());

// Every route claims image/jpeg, including those that carry the PNG fixture.
testsupport::Route PictureRoute(std::string bytes) {
  testsupport::Route route;
  route.body = std::move(bytes);
  route.contentType = "image/jpeg";
  return route;
}

// Source 10 packs its pictures with gzip; the others' bytes are used as sent.
TEST(CoverLoad, Source10IsUnpacked) {
  const std::string png = BookFixture("cover.png");
  testsupport::LoopbackSite site(testsupport::LoopbackSite::Scheme::kHttps);
  testsupport::Route packed = PictureRoute(png);
  // The body is sent gzip-packed, so source 1 gets the packed bytes and the test unpacks them
  // itself to compare.
  packed.gzipBody = true;
  site.Serve("/packed.png", packed);
  site.Serve("/plain.png", PictureRoute(png));
  web::CoverFetcher fetcher(testsupport::TestNetwork());

  EXPECT_EQ(LoadCover(fetcher, 10, site.Url("/packed.png")), png);
  EXPECT_EQ(web::GzipDecompress(LoadCover(fetcher, 1, site.Url("/packed.png"))), png);
  EXPECT_EQ(LoadCover(fetcher, 9, site.Url("/plain.png")), png);
  // Source 10 given unpacked bytes returns empty rather than the bytes as sent, and so does a
  // missing picture.
  EXPECT_EQ(LoadCover(fetcher, 10, site.Url("/plain.png")), "");
  EXPECT_EQ(LoadCover(fetcher, 10, site.Url("/missing.png")), "");
}

}  // namespace
}  // namespace sources
