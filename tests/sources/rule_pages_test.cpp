// A rule source's pages against a real site on loopback: a search over two
// result pages, a POST search in GBK, a chapter list over two pages and a
// chapter split over two pages with advertising lines to drop.

#include "sources/rule_pages.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/loopback_site.h"
#include "support/test_helpers.h"
#include "text/charset.h"
#include "text/text_ops.h"
#include "web/html_selector.h"
#include "web/page_fetcher.h"

namespace sources {
namespace {

using testsupport::LoopbackSite;

std::string Repeat(const std::string& piece, std::size_t times) {
  std::string out;
  out.reserve(piece.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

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

// A search, a chapter list and a chapter, each over two pages; the second
// page of each is served as a case makes it.
const char* const kChainRule = R"json({
  "key": "chain", "name": "链", "host": "x", "scheme": "http",
  "search": {"path": "/s?q={query}", "rows": "li", "name": "a", "author": "a", "link": "a@href",
             "next": "regex:(?:x+x+)+y|<a class=next href='([^']+)'"},
  "chapters": {"rows": "dd", "name": "a", "link": "a@href",
               "next": "regex:(?:x+x+)+y|<a class=next href='([^']+)'"},
  "text": {"content": "#content", "next": "regex:(?:x+x+)+y|<a class=next href='([^']+)'"}
})json";

struct ChainSite {
  ChainSite() {
    site.Serve("/s", "<li><a href='/book/1/'>星河</a></li><a class=next href='/s2'>下</a>");
    site.Serve("/book/1/", "<dd><a href='1.html'>第一章</a></dd><a class=next href='2'>下</a>");
    site.Serve("/book/1/1.html", "<div id=content>少年离乡</div><a class=next href='1_2'>下</a>");
  }
  // The second pages, each `route` with its right body.
  void ServeSecondPages(testsupport::Route route, const std::string& before = {},
                        const std::string& after = {}) {
    const std::pair<const char*, const char*> pages[] = {
        {"/s2", "<li><a href='/book/2/'>青云</a></li>"},
        {"/book/1/2", "<dd><a href='2.html'>第二章</a></dd>"},
        {"/book/1/1_2", "<div id=content>走出山门</div>"}};
    for (const auto& [path, body] : pages) {
      route.body = before + body + after;
      site.Serve(path, route);
    }
  }
  std::size_t RequestsFor(const std::string& path) const {
    std::size_t count = 0;
    for (const testsupport::RecordedRequest& r : site.Requests()) count += r.target == path;
    return count;
  }
  LoopbackSite site;
};

// A second page that does not come, or cannot be read, is never taken for
// the end of its chain: it is asked for again, and when it still fails the
// chapter is a failed fetch (no text at all) and a list or a search is
// incomplete (the first page's rows, a message naming page 2).
TEST(RulePages, ASecondPageThatFailsIsNeverTakenForTheEnd) {
  using testsupport::Route;
  struct Case {
    const char* name;
    Route route;
    std::string before, after;  // around the page's right body
    const char* why;            // the message's reason; null: the chain is whole
    std::size_t secondRows;     // the second page's rows a list keeps
    std::size_t tries;          // requests for each second page
  };
  const Case cases[] = {
      {"answered 500 each time", Route{.status = 500}, "", "", kRulePageFailed, 0, 3},
      {"answered 503 once, then whole", Route{.failFirst = 1, .failStatus = 503}, "", "", nullptr,
       1, 2},
      {"broken off each time", Route{.dropAfterBytes = 5}, "", std::string(100, ' '),
       kRulePageFailed, 0, 3},
      {"nested deeper than a page may be", Route{}, Repeat("<b>", web::kMaxPageDepth + 10), "",
       kRulePageTooHard, 0, 1},
      {"its next link past the selectors' bound", Route{}, "", "<p>" + std::string(40, 'x'),
       kRulePageTooHard, 1, 1},
  };
  web::PageFetcher fetcher(testsupport::TestNetwork());
  const RuleSource rule = Rule(kChainRule);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChainSite chain;
    chain.ServeSecondPages(c.route, c.before, c.after);
    const RuleContext context{fetcher, rule, chain.site.Host(), std::chrono::milliseconds(10)};
    const std::string page2 = c.why ? text::ReplaceAll(c.why, "{N}", "2") : "";

    // What a list or a search says when it is incomplete.
    const auto said = [&](const char* head) {
      common::Messages messages;
      if (c.why) messages.push_back({head + page2, "", common::MessageIcon::kInformation});
      return messages;
    };

    const SearchOutcome found = RunRuleSearch(context, "星河");
    EXPECT_EQ(found.rows.size(), 1 + c.secondRows);
    EXPECT_EQ(found.rows.at(0).name, "星河");
    EXPECT_EQ(found.complete, !c.why);
    EXPECT_EQ(found.messages, said(kRuleSearchIncomplete));

    const ChapterListOutcome list = RunRuleChapterList(context, chain.site.Url("/book/1/"));
    EXPECT_EQ(list.rows.size(), 1 + c.secondRows);
    EXPECT_EQ(list.complete, !c.why);
    EXPECT_EQ(list.messages, said(kRuleListIncomplete));

    const ChapterText text = RunRuleChapterText(context, chain.site.Url("/book/1/1.html"));
    EXPECT_EQ(text.answered, !c.why);
    EXPECT_EQ(text.text, c.why ? "" : "少年离乡\r\n走出山门");
    if (c.route.status == 500) {
      EXPECT_EQ(text.httpStatus, 500);
    }

    for (const char* path : {"/s2", "/book/1/2", "/book/1/1_2"}) {
      EXPECT_EQ(chain.RequestsFor(path), c.tries) << path;
    }
  }
}

// A chain past its own bounds: a list of more rows than any book has, a
// chapter of more text than any chapter has.
TEST(RulePages, AChainPastItsBoundsSaysSo) {
  ChainSite chain;
  std::string rows;
  for (std::size_t i = 0; i < kRuleListRows; ++i)
    rows += "<dd><a href=" + std::to_string(i) + ">c</a></dd>";
  chain.site.Serve("/book/1/2", rows);
  // Two parts of 9 MB of text each.
  const std::string part =
      "<div id=content>" + Repeat("一行字一行字一行字<br>", 330'000) + "</div>";
  chain.site.Serve("/book/1/1_2", part + "<a class=next href='1_3'>下</a>");
  chain.site.Serve("/book/1/1_3", part);
  web::PageFetcher fetcher(testsupport::TestNetwork());
  const RuleSource rule = Rule(kChainRule);
  const RuleContext context{fetcher, rule, chain.site.Host()};

  const ChapterListOutcome list = RunRuleChapterList(context, chain.site.Url("/book/1/"));
  EXPECT_EQ(list.rows.size(), 1u);
  EXPECT_FALSE(list.complete);
  ASSERT_EQ(list.messages.size(), 1u);
  EXPECT_EQ(list.messages[0].text,
            kRuleListIncomplete + text::ReplaceAll(kRuleChainTooLong, "{N}", "2"));

  const ChapterText text = RunRuleChapterText(context, chain.site.Url("/book/1/1.html"));
  EXPECT_FALSE(text.answered);
  EXPECT_TRUE(text.text.empty()) << text.text.size() << " bytes";
}

// Setting the cancel flag ends a search at once, between two tries of a
// page that fails, with what it had.
TEST(RulePages, ASearchEndsWhenCancelled) {
  ChainSite chain;
  chain.ServeSecondPages(testsupport::Route{.status = 500});
  web::PageFetcher fetcher(testsupport::TestNetwork());
  const RuleSource rule = Rule(kChainRule);
  std::atomic<bool> cancel = false;
  std::thread canceller([&] {
    while (chain.RequestsFor("/s2") == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    cancel = true;
  });
  // Pauses long enough that only a cancelled search ends before the third try.
  const SearchOutcome found = RunRuleSearch(
      {fetcher, rule, chain.site.Host(), std::chrono::milliseconds(2000)}, "星河", &cancel);
  canceller.join();
  EXPECT_LT(chain.RequestsFor("/s2"), 3u);
  EXPECT_FALSE(found.complete);
  ASSERT_EQ(found.rows.size(), 1u);
}

}  // namespace
}  // namespace sources
