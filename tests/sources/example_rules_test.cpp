// The example rule files of examples/sources against the demo sites they
// were written for, each served on loopback from the demo's own route table
// (tests/fixtures/demo_routes.tsv): the search, the chapter list and a
// chapter's text, with the requests each step made.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "sources/book_source.h"
#include "sources/rule_pages.h"
#include "sources/rule_source.h"
#include "support/demo_routes.h"
#include "support/loopback_site.h"
#include "support/test_helpers.h"
#include "text/text_ops.h"
#include "web/html_selector.h"
#include "web/page_fetcher.h"
#include "web/winhttp_fetcher.h"

namespace sources {
namespace {

using testsupport::LoopbackSite;
using testsupport::ServeDemoRoutes;

// "METHOD TARGET" and the body, if any, of each request since the last look.
std::vector<std::string> TakeRequests(LoopbackSite& site) {
  std::vector<std::string> lines;
  for (const testsupport::RecordedRequest& r : site.Requests()) {
    lines.push_back(r.method + " " + r.target + (r.body.empty() ? "" : " " + r.body));
  }
  site.ClearRequests();
  return lines;
}

const RuleSource* FindRule(const RuleSourceSet& set, const std::string& key) {
  for (const RuleSource& rule : set.sources) {
    if (rule.key == key) return &rule;
  }
  return nullptr;
}

struct ExampleSite {
  std::string key;
  std::vector<std::string> searchRequests;
  std::vector<std::string> books;  // "name|author|path of the link", both result pages
  std::vector<std::string> chapterRequests;
  std::vector<std::string> chapters;  // names, every page of the list
  int chapterRead;                    // index into chapters
  std::vector<std::string> textRequests;
  std::string textStarts, textEnds;  // in the first line, in the last
  std::size_t textLines;
};

TEST(ExampleRules, LoadAndReadTheirDemoSites) {
  const RuleSourceSet set = LoadRuleSources(TOVI_EXAMPLES_DIR);
  EXPECT_TRUE(set.problems.empty()) << text::Join(set.problems, "\n");
  std::vector<std::string> loaded;
  for (const RuleSource& rule : set.sources) loaded.push_back(rule.key + "|" + rule.name);
  EXPECT_EQ(loaded, (std::vector<std::string>{"demo-gbk|示例·GBK书站", "demo-pages|示例·分页目录",
                                              "demo-split|示例·分页章节"}));

  const std::vector<ExampleSite> cases = {
      {"demo-gbk",
       // POST with the keyword in GBK; the second page of results by its link.
       {"POST /search.php searchkey=%D0%C7%BA%D3&searchtype=articlename", "GET /search.php?page=2"},
       {"星河长明|林远舟|/book/12/", "星河渡|白石|/book/27/", "小镇上空的星河|许知秋|/book/35/"},
       {"GET /book/12/"},
       {"第一章 灯塔", "第二章 夜渡", "第三章 旧信", "第四章 长明"},
       0,
       {"GET /book/12/1.html"},
       "海角的灯塔已经三年没有亮过了。",
       "尽头是一小块灰白的天光。",
       4},
      {"demo-pages",
       {"GET /search?keyword=%E6%98%9F%E6%B2%B3"},
       {"星河夜航|苏晚|/novel/88/", "追着星河的人|周末|/novel/91/"},
       {"GET /novel/88/catalog.html", "GET /novel/88/catalog_2.html"},
       {"第一章 出港", "第二章 航灯", "第三章 暴雨", "第四章 无线电", "第五章 靠岸"},
       3,
       {"GET /novel/88/4.html"},
       "风雨最大的时候，无线电里传来一个断断续续的声音。",
       "沉声说：“就在我们前面，掉头。”",
       3},
      {"demo-split",
       {"GET /search.html?searchkey=%E6%98%9F%E6%B2%B3"},
       {"星河往事|程望|/txt/301/"},
       {"GET /txt/301/"},
       {"第一章 天文台", "第二章 望远镜", "第三章 流星雨"},
       1,
       // Both parts, and not on into the next chapter.
       {"GET /txt/301/2.html", "GET /txt/301/2_2.html"},
       "从那以后，天文台成了我们两个人的秘密。",
       "“那是星河，”表哥在我身后小声说，“书上说，里面有几千亿颗星星。”",
       5},
  };
  web::PageFetcher fetcher(testsupport::TestNetwork());
  for (const ExampleSite& c : cases) {
    SCOPED_TRACE(c.key);
    const RuleSource* rule = FindRule(set, c.key);
    ASSERT_NE(rule, nullptr);
    LoopbackSite site;
    ServeDemoRoutes(site, c.key);
    const RuleContext context{fetcher, *rule, site.Host()};

    const SearchOutcome found = RunRuleSearch(context, "星河");
    EXPECT_EQ(TakeRequests(site), c.searchRequests);
    std::vector<std::string> books;
    for (const SearchResultRow& row : found.rows) {
      books.push_back(
          row.name + "|" + row.author + "|" +
          (row.link.starts_with(site.Origin()) ? row.link.substr(site.Origin().size()) : row.link));
    }
    EXPECT_EQ(books, c.books);
    ASSERT_FALSE(found.rows.empty());

    const ChapterListOutcome list = RunRuleChapterList(context, found.rows[0].link);
    EXPECT_EQ(TakeRequests(site), c.chapterRequests);
    std::vector<std::string> chapters;
    for (const ChapterRow& row : list.rows) chapters.push_back(row.name);
    EXPECT_EQ(chapters, c.chapters);
    ASSERT_LT(static_cast<std::size_t>(c.chapterRead), list.rows.size());

    const std::string chapter = RunRuleChapterText(context, list.rows[c.chapterRead].link).text;
    EXPECT_EQ(TakeRequests(site), c.textRequests);
    const std::vector<std::string> lines = text::Split(chapter, "\r\n");
    EXPECT_EQ(lines.size(), c.textLines) << chapter;
    // Lines keep a page's full-width indentation (&emsp;): look inside them.
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.front().find(c.textStarts), std::string::npos) << chapter;
    EXPECT_NE(lines.back().find(c.textEnds), std::string::npos) << chapter;
    // The split site's advertising lines, and no page furniture, anywhere.
    for (const char* gone : {"本章未完", "记住本站", "推荐阅读", "下一页", "上一章"}) {
      EXPECT_EQ(chapter.find(gone), std::string::npos) << gone << "\n" << chapter;
    }
  }
}

TEST(ExampleRules, DetailsOfTheBookPage) {
  const RuleSourceSet set = LoadRuleSources(TOVI_EXAMPLES_DIR);
  const RuleSource* rule = FindRule(set, "demo-pages");
  ASSERT_TRUE(rule && rule->details);
  const web::HtmlPage page(testsupport::ReadFixture("rules/demo-pages/book.html"));
  const RuleSource::Details& details = *rule->details;
  EXPECT_EQ(page.Value(*details.cover), "/cover/88.jpg");
  EXPECT_EQ(page.Value(*details.author), "苏晚");
  EXPECT_EQ(page.Value(*details.status), "已完结");
  EXPECT_EQ(page.Value(*details.intro),
            "一艘货轮，一个初次夜航的大副，一场突如其来的暴雨。 "
            "在星河与海浪之间，他要找到一条回家的航线。");
}

// Every rule source searched at once beside the built-in ones, and one
// source's chapters read from several threads at once: each page parsed on
// a thread of its own.
TEST(RuleSourcesAtOnce, SearchEverySourceAndReadChaptersInParallel) {
  const RuleSourceSet set = LoadRuleSources(TOVI_EXAMPLES_DIR);
  std::vector<std::unique_ptr<LoopbackSite>> sites;
  SourceHosts hosts = SourceHosts::Defaults();
  for (const RuleSource& rule : set.sources) {
    sites.push_back(std::make_unique<LoopbackSite>());
    ServeDemoRoutes(*sites.back(), rule.key);
    hosts.rules[rule.key] = sites.back()->Host();
  }
  web::PageFetcher fetcher(testsupport::TestNetwork());
  web::WinHttpFetcher winHttp(testsupport::TestNetwork());
  const std::vector<SourceSearchOutcome> all =
      SearchEverySource({fetcher, winHttp, hosts, &set}, "星河");
  ASSERT_EQ(all.size(), static_cast<std::size_t>(kSourceCount) + 3);
  EXPECT_EQ(all[10].source, SourceId::Rule("demo-gbk"));
  EXPECT_EQ(all[10].outcome.rows.size(), 3u);
  EXPECT_EQ(all[12].source, SourceId::Rule("demo-split"));
  ASSERT_EQ(all[12].outcome.rows.size(), 1u);

  const SiteContext site{fetcher, hosts, &set};
  const SourceId split = SourceId::Rule("demo-split");
  const ChapterListOutcome list = SourceChapterList(site, split, all[12].outcome.rows[0].link);
  ASSERT_EQ(list.rows.size(), 3u);
  std::vector<ChapterText> texts(list.rows.size());
  std::vector<std::thread> threads;
  for (std::size_t k = 0; k < list.rows.size(); ++k) {
    threads.emplace_back(
        [&, k] { texts[k] = FetchSourceChapter(fetcher, &set, split, list.rows[k].link, false); });
  }
  for (std::thread& thread : threads) thread.join();
  for (const ChapterText& text : texts) {
    EXPECT_TRUE(text.answered && text.markersFound);
    EXPECT_EQ(text.httpStatus, 200);
    EXPECT_EQ(text.text.find("本章未完"), std::string::npos);
  }
}

}  // namespace
}  // namespace sources
