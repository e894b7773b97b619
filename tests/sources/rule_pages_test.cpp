// A rule source's pages against a real site on loopback: a search over two
// result pages, a POST search in GBK, a chapter list over two pages and a
// chapter split over two pages with advertising lines to drop.

#include "sources/rule_pages.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/loopback_site.h"
#include "support/test_helpers.h"
#include "text/charset.h"
#include "web/page_fetcher.h"

namespace sources {
namespace {

using testsupport::LoopbackSite;

RuleSource Rule(const std::string& json) {
  std::string error;
  std::optional<RuleSource> rule = ReadRuleSource(json, error);
  EXPECT_TRUE(rule) << error;
  return rule.value_or(RuleSource{});
}

const char* const kRule = R"json({
  "key": "moon", "name": "月光", "host": "x", "scheme": "http",
  "search": {"path": "/s?q={query}", "rows": "li.book", "name": "a", "author": ".author",
             "link": "a@href", "next": "a.next@href"},
  "chapters": {"rows": "#list dd", "name": "a", "link": "a@href", "next": "a.more@href"},
  "text": {"content": "#content", "next": "a#next@href", "remove": ["请收藏", "^广告"]}
})json";

TEST(RulePages, SearchOverPagesChaptersOverPagesTextOverPages) {
  LoopbackSite site;
  site.Serve("/s",
             "<ul><li class=book><a href='/book/1/'>星河</a><i class=author>南山客</i></li>"
             "<li class=book><a href='javascript:void(0)'>坏链</a></li></ul>"
             "<a class=next href='/s2'>下一页</a>");
  site.Serve("/s2",
             "<ul><li class=book><a href='http://o.org/b/2/'>青云</a><i class=author>风</i>"
             "</li></ul><a class=next href='s2'>本页</a>");
  site.Serve("/book/1/",
             "<dl id=list><dd><a href='1.html'>第一章</a></dd></dl>"
             "<a class=more href='more.html'>更多</a>");
  site.Serve("/book/1/more.html",
             "<dl id=list><dd><a href='2.html'>第二章</a></dd></dl>"
             "<a class=more href='/book/1/'>回去</a>");
  site.Serve("/book/1/1.html",
             "<div id=content>少年离乡<br>请收藏本站<br>走出山门</div>"
             "<a id=next href='1_2.html'>下一页</a>");
  site.Serve("/book/1/1_2.html",
             "<div id=content><p>广告：好书</p><p>一路向西</p></div>"
             "<a id=next href='1.html'>上一页</a>");
  web::PageFetcher fetcher(testsupport::TestNetwork());
  const RuleSource rule = Rule(kRule);
  const RuleContext context{fetcher, rule, site.Host()};

  const SearchOutcome found = RunRuleSearch(context, "星河 1");
  EXPECT_EQ(site.Requests()[0].target, "/s?q=%E6%98%9F%E6%B2%B3+1");
  EXPECT_EQ(found.rows, (std::vector<SearchResultRow>{{"1", "星河", "南山客", site.Url("/book/1/")},
                                                      {"2", "青云", "风", "http://o.org/b/2/"}}));
  EXPECT_TRUE(found.messages.empty());

  const ChapterListOutcome chapters = RunRuleChapterList(context, site.Url("/book/1/"));
  EXPECT_EQ(chapters.rows, (std::vector<ChapterRow>{{"1", "第一章", site.Url("/book/1/1.html")},
                                                    {"2", "第二章", site.Url("/book/1/2.html")}}));

  EXPECT_EQ(RunRuleChapterText(context, site.Url("/book/1/1.html")).text,
            "少年离乡\r\n走出山门\r\n一路向西");
}

TEST(RulePages, APostSearchInGbkAndPagesThatSayTheirCharset) {
  LoopbackSite site;
  site.Serve(
      "/search.php",
      text::ToGbk("<table><tr><td><a href='/b/9/'>星河</a></td><td>南山客</td></tr></table>"));
  web::PageFetcher fetcher(testsupport::TestNetwork());
  const RuleSource rule = Rule(R"json({
    "key": "gb", "name": "国标", "host": "x", "scheme": "http", "charset": "gbk",
    "search": {"path": "/search.php", "post": "searchkey={query}&type=1", "rows": "tr",
               "name": "td:first-child", "author": "td:last-child", "link": "a@href"},
    "chapters": {"rows": "dd", "name": "a", "link": "a@href"},
    "text": {"content": "#content"}})json");
  const SearchOutcome found = RunRuleSearch({fetcher, rule, site.Host()}, "星河");
  ASSERT_EQ(site.Requests().size(), 1u);
  EXPECT_EQ(site.Requests()[0].method, "POST");
  EXPECT_EQ(site.Requests()[0].body, "searchkey=%D0%C7%BA%D3&type=1");
  ASSERT_EQ(found.rows.size(), 1u);
  EXPECT_EQ(found.rows[0].name, "星河");
  EXPECT_EQ(found.rows[0].author, "南山客");

  // Without a charset in the rule: the answer's header, then the page's meta.
  const std::string gbk = text::ToGbk("星河");
  EXPECT_EQ(DecodeRulePage(RuleCharset::kDeclared, gbk,
                           "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=GBK\r\n"),
            "星河");
  EXPECT_EQ(
      DecodeRulePage(
          RuleCharset::kDeclared,
          "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=gb2312\">" + gbk, ""),
      "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=gb2312\">星河");
  EXPECT_EQ(DecodeRulePage(RuleCharset::kDeclared, "<meta charset='utf-8'>星河", ""),
            "<meta charset='utf-8'>星河");
  EXPECT_EQ(DecodeRulePage(RuleCharset::kDeclared, "星河", ""), "星河");
}

TEST(RulePages, NothingFoundSaysSo) {
  LoopbackSite site;
  site.Serve("/s", "<p>没有结果</p>");
  site.Serve("/book/1/", "<p>没有章节</p>");
  web::PageFetcher fetcher(testsupport::TestNetwork());
  const RuleSource rule = Rule(kRule);
  const RuleContext context{fetcher, rule, site.Host()};
  const SearchOutcome found = RunRuleSearch(context, "x");
  EXPECT_TRUE(found.rows.empty());
  ASSERT_EQ(found.messages.size(), 1u);
  EXPECT_EQ(found.messages[0].text, "搜索不到！");
  const ChapterListOutcome chapters = RunRuleChapterList(context, site.Url("/book/1/"));
  ASSERT_EQ(chapters.messages.size(), 1u);
  EXPECT_EQ(chapters.messages[0].text, "拉取章节失败！");
  EXPECT_EQ(RunRuleChapterText(context, site.Url("/nothing.html")).text, "");
}

}  // namespace
}  // namespace sources
