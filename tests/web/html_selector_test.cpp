/*
 * Tests the selector engine against fixed pages. `Selector::Compile` turns a text into a
 * `Selector`, or into nullopt plus an error message. The text is a CSS selector with an optional
 * `@attr` suffix, or an XPath or pattern after an `xpath:` or `regex:` prefix. `HtmlPage` parses
 * markup once and answers `Select`, `Value`, `Values` and `TextWithLines` against it. It also
 * reports `complete()` when parsing stayed within its depth and work bounds, and `exhausted()`
 * once selector work on it ran out. Cases cover extracted values, selection relative to a found
 * row, exact refusal messages, sibling positions, root-anchored selectors, deep markup and bounded
 * work.
 */
#include "web/html_selector.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace web {
namespace {

// A result page and a chapter as such sites shape them: a table of rows,
// links, classes, ids, a page of lines with advertising between them.
const char* const kPage = R"(<html><head><title> 搜索 结果 </title></head><body>
<div id="main"><table class="grid list">
<tr class="head"><th>书名</th><th>作者</th></tr>
<tr class="row"><td class="name"><a href="/book/1/" title="星河">星河 长歌</a></td><td>南山客</td></tr>
<tr class="row odd"><td class="name"><a href="/book/2/">青云&amp;剑录</a></td><td>风起时</td></tr>
<tr class="row"><td class="name"><a href="https://x.org/book/3/">山海</a></td><td>墨北</td></tr>
</table>
<div class="next"><a href="?page=2">下一页</a></div>
<div id="content">第一段&nbsp;文字<br/>第二段<br><br>  <p>第三段</p><script>ad()</script>第四段</div>
</div></body></html>)";

// Builds long nested inputs from a short piece; for example, Repeat("[b", 2) gives "[b[b", and 33
// of them open 33 brackets.
std::string Repeat(const std::string& piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// A refused selector records a test failure showing the selector and its error, then yields a
// default Selector so the rest of the test still runs.
Selector Compiled(const std::string& text) {
  std::string error;
  std::optional<Selector> selector = Selector::Compile(text, error);
  EXPECT_TRUE(selector) << text << ": " << error;
  return selector.value_or(Selector());
}

// A refused selector yields an empty list. A case that expects no values would then pass its
// comparison, so the EXPECT_TRUE above is what reports the refusal.
std::vector<std::string> ValuesOf(const HtmlPage& page, const std::string& text) {
  std::string error;
  const std::optional<Selector> selector = Selector::Compile(text, error);
  EXPECT_TRUE(selector) << text << ": " << error;
  return selector ? page.Values(*selector) : std::vector<std::string>{};
}

TEST(HtmlSelector, EveryFormFindsItsValues) {
  const HtmlPage page(kPage);
  struct Case {
    std::string selector;
    std::vector<std::string> values;
  };
  // Worked values: the title " 搜索 结果 " loses its outer spaces but keeps the inner one. "&amp;"
  // reads back as "&". tr:nth-child(3) is the second data row, because the head row is child 1.
  // count(//tr) is 4: the head row plus three rows. The regex case returns its group, so the
  // absolute third link is not matched.
  const Case cases[] = {
      {"title", {"搜索 结果"}},
      {"tr.row td.name a", {"星河 长歌", "青云&剑录", "山海"}},
      {"tr.row > td:first-child a@href", {"/book/1/", "/book/2/", "https://x.org/book/3/"}},
      {"table tr:last-child td:last-child", {"墨北"}},
      {"tr:nth-child(3) td:nth-child(2)", {"风起时"}},
      {".odd a", {"青云&剑录"}},
      {"#main .next a@href", {"?page=2"}},
      {"a[title]", {"星河 长歌"}},
      {"a[title=星河]@title", {"星河"}},
      {"a[href*='x.org']", {"山海"}},
      {"TR.ROW", {}},  // class names are as written; element names in any case
      {"TD.name", {"星河 长歌", "青云&剑录", "山海"}},
      {"xpath://tr[@class='row']/td[2]", {"南山客", "墨北"}},
      {"xpath://a/@href", {"/book/1/", "/book/2/", "https://x.org/book/3/", "?page=2"}},
      {"xpath:count(//tr)", {"4"}},
      {"regex:<a href=\"(/book/[0-9]+/)\"", {"/book/1/", "/book/2/"}},
      {"div.missing", {}},
  };
  // Each case's selector text is streamed into the failure message, so a failing case names
  // itself.
  for (const Case& c : cases) EXPECT_EQ(ValuesOf(page, c.selector), c.values) << c.selector;
}

TEST(HtmlSelector, RelativeToARowAndTheRowItself) {
  const HtmlPage page(kPage);
  std::string error;
  const auto rows = Selector::Compile("tr.row", error);
  const auto name = Selector::Compile("a", error);
  const auto link = Selector::Compile("a@href", error);
  const auto self = Selector::Compile("", error);
  const auto own = Selector::Compile("@class", error);
  ASSERT_TRUE(rows && name && link && self && own);
  // Only the three rows carrying class "row" are found; the head row's class is "head".
  const std::vector<HtmlNode> found = page.Select(*rows);
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(page.Value(*name, found[1]), "青云&剑录");
  EXPECT_EQ(page.Value(*link, found[2]), "https://x.org/book/3/");
  // The empty selector stands for the given node itself. Its value is the row's text with the two
  // cells run together and no separator.
  EXPECT_EQ(page.Value(*self, found[0]), "星河 长歌南山客");  // its text, as written
  // An "@attr" with no element part reads that attribute from the given node, here the whole class
  // list "row odd".
  EXPECT_EQ(page.Value(*own, found[1]), "row odd");
}

TEST(HtmlSelector, ChapterTextKeepsItsLines) {
  const HtmlPage page(kPage);
  std::string error;
  const auto content = Selector::Compile("#content", error);
  ASSERT_TRUE(content);
  const std::vector<HtmlNode> nodes = page.Select(*content);
  ASSERT_EQ(nodes.size(), 1u);
  // Traced: "&nbsp;" becomes a space, and "<br/>" ends a line. "<br><br>" followed by spaces and
  // "<p>" collapses to a single break. The script's text "ad()" is left out, and the text after it
  // starts a new line.
  EXPECT_EQ(page.TextWithLines(nodes[0]), "第一段 文字\n第二段\n第三段\n第四段");
}

TEST(HtmlSelector, BadSelectorsAreRefusedWithTheReason) {
  struct Case {
    std::string selector;
    std::string error;
  };
  // Error texts are compared whole, so changing a message wording breaks these cases. The
  // 60000-bracket case is refused for its length, even though it is also far deeper than 32. The
  // two 33-bracket cases are one past the depth limit, counting "(" and "[" alike.
  const Case cases[] = {
      {"a ~ b", "'~' where a CSS selector cannot have it"},
      {"a:hover", "the pseudo-class :hover is not one this engine knows"},
      {"li:nth-child(0)", ":nth-child needs a whole number from 1"},
      {"a[href^=x]", "an attribute test that is not [attr], [attr=value] or [attr*=value]"},
      {"a[title='x]", "an attribute value without its closing quote"},
      {"div >", "'>' without a selector after it"},
      {"#", "a #id without a name"},
      {"xpath://a[", "the XPath expression does not compile"},
      {"xpath:(1", "the XPath expression does not compile"},
      {"regex:(", "the pattern does not compile"},
      // libxml2's compiler recurses on every bracket: such selectors never
      // reach it.
      {"xpath:" + std::string(60000, '(') + "1" + std::string(60000, ')'),
       "longer than 1024 bytes"},
      {"xpath:" + std::string(33, '(') + "1" + std::string(33, ')'),
       "brackets nested deeper than 32"},
      {"xpath://a" + Repeat("[b", 33) + Repeat("]", 33), "brackets nested deeper than 32"},
  };
  // Every case must be refused and must leave exactly its message in the error string.
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(Selector::Compile(c.selector, error)) << c.selector;
    EXPECT_EQ(error, c.error) << c.selector;
  }
}

// Where an element stands among its siblings is counted, not searched
// for: on a list of 60,000 rows the whole page costs a few times its size in
// work, where a scan of the siblings before each row would have cost
// billions of steps.
TEST(HtmlSelector, PositionsAmongSiblings) {
  // Two ul lists and one ol list. The ol starts with a p, so its first li is child 2, which is why
  // 甲 answers nth-child(2).
  const HtmlPage page(
      "<ul id=a><li>一</li><li class=x>二</li><li>三</li></ul>"
      "<ul id=b><li>独</li></ul><ol><p>段</p><li>甲</li><li class=x>乙</li></ol>");
  struct Case {
    std::string selector;
    std::vector<std::string> values;
  };
  const Case cases[] = {
      {"li:first-child", {"一", "独"}},  // the ol's first child is a p
      {"li:last-child", {"三", "独", "乙"}},
      {"li:nth-child(2)", {"二", "甲"}},
      {"li.x:nth-child(2)", {"二"}},
      {"li:first-child:last-child", {"独"}},
      {"li:last-child:nth-child(3)", {"三", "乙"}},
      {"ul > :first-child", {"一", "独"}},
      {"#a li:nth-child(3)", {"三"}},
  };
  // Pseudo-classes combine on one element, so li:first-child:last-child finds only the single li
  // of list b.
  for (const Case& c : cases) EXPECT_EQ(ValuesOf(page, c.selector), c.values) << c.selector;

  // 60000 rows are numbered from 0 in their hrefs. nth-child(2) therefore reads "1", and
  // last-child reads "59999".
  std::string list = "<dl id=list>";
  for (int i = 0; i < 60000; ++i) list += "<dd><a href='" + std::to_string(i) + "'>c</a></dd>";
  const HtmlPage longList(list + "</dl>");
  EXPECT_EQ(longList.Values(Compiled("#list dd:nth-child(2) a@href")),
            std::vector<std::string>{"1"});
  EXPECT_EQ(longList.Values(Compiled("#list dd:last-child a@href")),
            std::vector<std::string>{"59999"});
  // Both position tests over 60000 rows must stay inside the page's work bound, so the page is not
  // exhausted afterwards.
  EXPECT_FALSE(longList.exhausted());
}

TEST(HtmlSelector, WhatStartsAtTheRoot) {
  struct Case {
    std::string selector;
    bool atRoot;
  };
  // An XPath starts at the root when an absolute path appears at its top level, including inside a
  // union branch, a bracketed group or a function argument. A "//" inside a predicate or a string
  // literal does not count. CSS and regex selectors never start at the root.
  const Case cases[] = {
      {"xpath://a", true},
      {"xpath:/html/body//a", true},
      {"xpath:(//a)[1]", true},
      {"xpath:.//a | //b", true},
      {"xpath:count(//a)", true},
      {"xpath:.//a", false},
      {"xpath:a/b//c", false},
      {"xpath:.//a[@href = //link/@href]", false},
      {"xpath:.//a[text()='//']", false},
      {"a b", false},
      {"regex:<a href=\"(//[^\"]+)\"", false},
  };
  // Compiled reports a refused selector; its default Selector would then be compared.
  for (const Case& c : cases)
    EXPECT_EQ(Compiled(c.selector).startsAtRoot(), c.atRoot) << c.selector;
}

// Pages nested deeper than libxml2's own cut (256) are read whole; deeper
// than ours, or broken so that the parser's work runs past its bound, the
// page says it is incomplete.
TEST(HtmlSelector, DeepPagesAreReadWholeOrSayTheyAreNot) {
  struct Case {
    const char* name;
    std::string page;
    // An empty content string means the case is only checked for complete(), with no selection
    // made.
    std::string content;  // the text of #content; nothing to check when empty
    bool complete;
  };
  std::string lines;
  // 1000 lines, each opening a font tag that is never closed and ending in a br.
  for (int i = 1; i <= 1000; ++i) lines += "<font color=red>第" + std::to_string(i) + "行<br>";
  const Case cases[] = {
      {"every line opens a tag it never closes", "<div id=content>" + lines + "</div>", "第1000行",
       true},
      {"300 nested spans before the text", Repeat("<span>", 300) + "<div id=content>正文</div>",
       "正文", true},
      {"deeper than the bound", Repeat("<b>", kMaxPageDepth + 10) + "<div id=content>x</div>", "",
       false},
      {"end tags that match nothing, deep", Repeat("<b>", 2000) + Repeat("</i>", 40000), "", false},
  };
  const Selector content = Compiled("#content");
  for (const Case& c : cases) {
    const HtmlPage page(c.page);
    EXPECT_EQ(page.complete(), c.complete) << c.name;
    // Pages expected to be incomplete carry no content, so the loop moves on to the next case.
    if (c.content.empty()) continue;
    const std::vector<HtmlNode> found = page.Select(content);
    ASSERT_EQ(found.size(), 1u) << c.name;
    const std::string text = page.TextWithLines(found[0]);
    // On failure, the last 40 bytes of the text are shown.
    EXPECT_TRUE(text.ends_with(c.content)) << c.name << ": " << text.substr(text.size() - 40);
  }
  // The 1000 line breaks give 999 newlines: the br after the last line adds no trailing one.
  const HtmlPage lined("<div id=content>" + lines + "</div>");
  const std::string text = lined.TextWithLines(lined.Select(content).at(0));
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 999);
}

// The work of selectors on one page is bounded whatever they ask: each case
// would run for minutes or hours unbounded; bounded, the page says it is
// exhausted and gives nothing more.
TEST(HtmlSelector, SelectorWorkOnAPageIsBounded) {
  // 20000 unclosed divs, so each one holds every div after it and the final link.
  std::string nested;  // each row holds every row after it
  for (int i = 0; i < 20000; ++i) nested += "<div class=row>行";
  nested += "<a href=/x>末</a>";
  std::string rows;
  for (int i = 0; i < 20000; ++i) rows += "<dd><a href=" + std::to_string(i) + ">c</a></dd>";
  struct Case {
    const char* name;
    const std::string* page;
    std::string rows, field;
  };
  // The first two cases turn each row's own walk or text into a walk of the rest of the page. The
  // third makes each row's XPath count every dd on the page. The fourth uses a pattern whose
  // nested repetition backtracks without end on the rows.
  const Case cases[] = {
      {"each row's own walk covers the rest of the page", &nested, "div", "a@href"},
      {"each row's text is the rest of the page", &nested, "div.row", ""},
      {"each row's XPath reads the whole page", &rows, "dd", "xpath:.//a[count(//dd) > 0]"},
      {"a pattern that backtracks past its limits", &rows, "body",
       "regex:(?:<dd>(?:[^<]|<)*)*(?:Q|R)"},
  };
  // The page itself must parse completely; the bound tested here is on selector work, not parsing.
  for (const Case& c : cases) {
    const HtmlPage page(*c.page);
    ASSERT_TRUE(page.complete()) << c.name;
    const Selector field = Compiled(c.field);
    std::size_t done = 0;
    for (const HtmlNode row : page.Select(Compiled(c.rows))) {
      (void)page.Value(field, row);
      // The loop stops at the first row that ran out of work; done counts the rows finished before
      // it.
      if (page.exhausted()) break;
      ++done;
    }
    EXPECT_TRUE(page.exhausted()) << c.name << ": " << done << " rows done";
    // Once exhausted, the page gives nothing even to a cheap selector.
    EXPECT_TRUE(page.Values(Compiled("a")).empty()) << c.name;
  }
}

// Pages as they come: broken markup, none at all, or nothing.
TEST(HtmlSelector, BrokenPagesGiveWhatTheyHold) {
  std::string error;
  const auto links = Selector::Compile("a@href", error);
  ASSERT_TRUE(links);
  // The first a is never closed and the second opens inside it. The p closes while a link is open,
  // and a stray "</div>" follows. Both hrefs are still read.
  EXPECT_EQ(HtmlPage("<p><a href=/x>x<a href='/y'>y</p></div>").Values(*links),
            (std::vector<std::string>{"/x", "/y"}));
  EXPECT_TRUE(HtmlPage("").Values(*links).empty());
  EXPECT_TRUE(HtmlPage("plain text").Values(*links).empty());
  // A default HtmlNode on an empty page has no text.
  EXPECT_EQ(HtmlPage("").TextWithLines({}), "");
}

}  // namespace
}  // namespace web
