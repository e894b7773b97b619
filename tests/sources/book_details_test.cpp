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

// The row of the result list the details are asked for.
const std::string kRowName = "列表书名";
const std::string kRowAuthor = "列表作者";

// One "field=value" line per field, so that a failure shows which differs.
std::vector<std::string> Fields(const BookDetails& d) {
  return {"cover=" + d.coverLink,        "author=" + d.author, "title=" + d.title,
          "updated=" + d.updated,        "status=" + d.status, "latest=" + d.latest,
          "description=" + d.description};
}

std::vector<std::string> WithOrigin(const SourceSite& site, std::vector<std::string> lines) {
  for (std::string& line : lines) line = site.WithOrigin(line);
  return lines;
}

DetailsOutcome Read(const SourceSite& site, const std::string& path) {
  return ReadBookDetails(site.Context(), site.source(), site.Url(path), kRowName, kRowAuthor);
}

TEST(BookDetails, EachSourceReadsItsBookPage) {
  struct Case {
    int source;
    std::string path;
    BookDetails details;
  };
  const Case cases[] = {
      {1,
       "/book/1001/",
       {"https://source1.invalid/cover/1001.jpg", "南山客", "星河长歌", "2023-06-18 21:30:05",
        "连载", "第三章 长歌", "少年离乡，随星河远行。"}},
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
  for (const Case& c : cases) {
    SCOPED_TRACE("source " + std::to_string(c.source));
    SourceSite site(c.source);
    site.Serve(c.path, BookFixture("source" + std::to_string(c.source) + "_book.html"));
    const DetailsOutcome outcome = Read(site, c.path);
    EXPECT_TRUE(outcome.openWindow);
    EXPECT_EQ(testsupport::MessageLines(outcome.messages), std::vector<std::string>{});
    EXPECT_EQ(Fields(outcome.details), WithOrigin(site, Fields(c.details)));
    ASSERT_EQ(site.site().Requests().size(), 1u);
    EXPECT_EQ(site.site().LastRequest().RequestLine(), "GET " + c.path + " HTTP/1.1");
  }
}

TEST(BookDetails, EdgePages) {
  struct Case {
    const char* name;
    int source;
    std::string page;  // bytes as sent
    BookDetails details;
  };
  const std::string source1 = BookFixture("source1_book.html");
  const Case cases[] = {
      // The value runs on to the next tag that ends without a space.
      {"meta tag with a space before the slash",
       1,
       text::ReplaceAll(source1, "content=\"南山客\"/>", "content=\"南山客\" />"),
       {"https://source1.invalid/cover/1001.jpg",
        "南山客\" />\n<meta property=\"og:novel:status\" content=\"连载", "星河长歌",
        "2023-06-18 21:30:05", "连载", "第三章 长歌", "少年离乡，随星河远行。"}},
      {"meta tags missing", 7, text::ToGbk("<html><head><title>长夜行</title></head></html>"), {}},
      {"source 10 update time without a colon",
       10,
       "<div id=\"maininfo\"><p>最后更新：2023年6月18日</p></div>",
       {"", kRowAuthor, kRowName, "", "", "", ""}},
      {"source 10 update time with a clock time",
       10,
       "<div id=\"maininfo\"><p>最后更新：2023-06-18 21:30</p></div>",
       {"", kRowAuthor, kRowName, "30", "", "", ""}},
      {"source 9 without a cover",
       9,
       text::ToGbk("<div id=\"intro\">&nbsp;&nbsp;两行<br>之间<br/>&nbsp;</div>"),
       {"{o}", kRowAuthor, kRowName, "", "", "", "  两行\r\n之间\r\n "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SourceSite site(c.source);
    site.Serve("/book/", c.page);
    const DetailsOutcome outcome = Read(site, "/book/");
    EXPECT_TRUE(outcome.openWindow);
    EXPECT_EQ(Fields(outcome.details), WithOrigin(site, Fields(c.details)));
  }
}

// A page that cannot be fetched gives empty fields and the window still opens.
TEST(BookDetails, UnreachableSiteGivesEmptyFields) {
  const std::string closedOrigin = testsupport::LoopbackSite().Origin();
  web::PageFetcher fetcher(testsupport::TestNetwork());
  const SourceHosts hosts = SourceHosts::Defaults();
  for (int source : {1, 5, 10}) {
    SCOPED_TRACE("source " + std::to_string(source));
    const DetailsOutcome outcome =
        ReadBookDetails({fetcher, hosts}, source, closedOrigin + "/book/", kRowName, kRowAuthor);
    EXPECT_TRUE(outcome.openWindow);
    EXPECT_TRUE(outcome.messages.empty());
    BookDetails expected;
    if (source != 1) {
      expected.author = kRowAuthor;
      expected.title = kRowName;
    }
    EXPECT_EQ(Fields(outcome.details), Fields(expected));
  }
}

TEST(BookDetails, Sources2And6AreRefused) {
  for (int source : {2, 6}) {
    SCOPED_TRACE("source " + std::to_string(source));
    SourceSite site(source);
    site.Serve("/book/", BookFixture("source" + std::to_string(source) + "_book.html"));
    const DetailsOutcome outcome = Read(site, "/book/");
    EXPECT_FALSE(outcome.openWindow);
    EXPECT_EQ(testsupport::MessageLines(outcome.messages),
              std::vector<std::string>{"暂不支持！|系统提示|information"});
    EXPECT_EQ(outcome.details, BookDetails{});
    EXPECT_TRUE(site.site().Requests().empty());
  }
}

TEST(BookDetails, UnknownSourceFetchesNothing) {
  SourceSite site(1);
  site.Serve("/book/", BookFixture("source1_book.html"));
  for (int source : {0, 11}) {
    const DetailsOutcome outcome =
        ReadBookDetails(site.Context(), source, site.Url("/book/"), kRowName, kRowAuthor);
    EXPECT_FALSE(outcome.openWindow);
    EXPECT_TRUE(outcome.messages.empty());
  }
  EXPECT_TRUE(site.site().Requests().empty());
}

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
  packed.gzipBody = true;
  site.Serve("/packed.png", packed);
  site.Serve("/plain.png", PictureRoute(png));
  web::CoverFetcher fetcher(testsupport::TestNetwork());

  EXPECT_EQ(LoadCover(fetcher, 10, site.Url("/packed.png")), png);
  EXPECT_EQ(web::GzipDecompress(LoadCover(fetcher, 1, site.Url("/packed.png"))), png);
  EXPECT_EQ(LoadCover(fetcher, 9, site.Url("/plain.png")), png);
  EXPECT_EQ(LoadCover(fetcher, 10, site.Url("/plain.png")), "");
  EXPECT_EQ(LoadCover(fetcher, 10, site.Url("/missing.png")), "");
}

}  // namespace
}  // namespace sources
