/*
 * Checks that a JSON rule file is read into a RuleSource with its fields kept and defaults filled
 * in, that a malformed rule is refused with one error naming the field path where it fails, and
 * that loading a folder keeps the usable files and reports the others. Each fault case makes
 * exactly one text replacement in the full rule, so it differs from a rule known to read by that
 * one change alone. The folder test writes files into a temporary directory, then checks the order
 * of the loaded sources and the order and wording of the problems.
 */
#include "sources/rule_source.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <string>

#include "text/text_ops.h"

namespace sources {
namespace {

// A rule file with every field, as docs/SOURCES.md writes one.
const char* const kFull = R"json({
  "key": "moon-books",
  "name": "月光书屋",
  "host": "127.0.0.1:8080",
  "scheme": "http",
  "charset": "GBK",
  "search": {"path": "/search.php", "post": "searchkey={query}&t=1",
             "rows": "table.grid tr.row", "name": "td.name a", "author": "td:nth-child(2)",
             "link": "td.name a@href", "next": "a.next@href"},
  "chapters": {"path": "{link}index.html", "rows": "#list dd", "name": "a", "link": "a@href",
               "next": "xpath://a[text()='下一页']/@href"},
  "text": {"content": "#content", "next": "a#next@href", "remove": ["请收藏本站", "^\\s*广告"]},
  "details": {"cover": "img.cover@src", "author": "p.author", "status": "regex:状态：(\\S+)",
              "intro": "div.intro"}
})json";

TEST(RuleSource, ReadsEveryField) {
  std::string error;
  const std::optional<RuleSource> source = ReadRuleSource(kFull, error);
  // ReadRuleSource gives an empty optional and fills `error` when it refuses; the ASSERT stops the
  // test before the dereferences below.
  ASSERT_TRUE(source) << error;
  EXPECT_EQ(source->key, "moon-books");
  EXPECT_EQ(source->name, "月光书屋");
  EXPECT_EQ(source->host, "127.0.0.1:8080");
  EXPECT_EQ(source->scheme, "http");
  EXPECT_EQ(source->charset, RuleCharset::kGbk);
  EXPECT_EQ(source->search.post, "searchkey={query}&t=1");
  // The "@href" suffix makes the selector read that attribute of the matched element rather than
  // its text.
  EXPECT_EQ(source->search.link.attribute(), "href");
  ASSERT_TRUE(source->search.next);
  EXPECT_EQ(source->chapters.path, "{link}index.html");
  EXPECT_EQ(source->text.remove.size(), 2u);
  ASSERT_TRUE(source->details && source->details->status);
  // The "regex:" prefix on the status selector is what makes its kind kRegex.
  EXPECT_EQ(source->details->status->kind(), web::Selector::Kind::kRegex);

  // The least a rule file needs: defaults for the rest.
  const std::optional<RuleSource> least = ReadRuleSource(
      R"({"key": "a", "name": "甲", "host": "books.example.org",
          "search": {"path": "/s?q={query}", "rows": "li", "name": "a", "author": "span", "link": "a@href"},
          "chapters": {"rows": "dd", "name": "a", "link": "a@href"},
          "text": {"content": "#content"}})",
      error);
  // Only key, name, host and the three required sections are given here, so every other field must
  // come from a default.
  ASSERT_TRUE(least) << error;
  // An absent scheme falls back to https, and an absent charset to kDeclared; the optional
  // chapters path and details section stay empty.
  EXPECT_EQ(least->scheme, "https");
  EXPECT_EQ(least->charset, RuleCharset::kDeclared);
  EXPECT_FALSE(least->chapters.path);
  EXPECT_FALSE(least->details);
}

// Each fault is named with its place; the first one found is the one said.
TEST(RuleSource, FaultsAreNamedWithTheirPlace) {
  // `from` must occur in kFull, and `error` is compared as a whole string, so a change to any
  // message's wording fails its case.
  struct Case {
    std::string from, to;  // kFull with `from` replaced by `to`
    std::string error;
  };
  const Case cases[] = {
      {"\"key\": \"moon-books\",", "", "key: is missing"},
      {"moon-books", "Moon",
       "key: must be a-z, 0-9 and -, start with a letter, at most 32, not all or hot"},
      {"moon-books", "all",
       "key: must be a-z, 0-9 and -, start with a letter, at most 32, not all or hot"},
      {"moon-books", "hot",
       "key: must be a-z, 0-9 and -, start with a letter, at most 32, not all or hot"},
      {"moon-books", "7up",
       "key: must be a-z, 0-9 and -, start with a letter, at most 32, not all or hot"},
      {"\"name\": \"月光书屋\"", "\"name\": 7", "name: must be a string"},
      {"127.0.0.1:8080", "127.0.0.1:99999", "host: must be a host or host:port"},
      {"127.0.0.1:8080", "http://x/", "host: must be a host or host:port"},
      {"\"http\"", "\"ftp\"", "scheme: must be http or https"},
      {"GBK", "latin1", "charset: must be utf-8, gbk, gb18030 or big5"},
      {"searchkey={query}&t=1", "searchkey=x", "search.post: has no {query}"},
      {"table.grid tr.row", "tr ~ td", "search.rows: '~' where a CSS selector cannot have it"},
      {"\"author\": \"td:nth-child(2)\",", "", "search.author: is missing"},
      {"xpath://a[text()='下一页']/@href", "xpath://a[",
       "chapters.next: the XPath expression does not compile"},
      {"{link}index.html", "index.html", "chapters.path: has no {link}"},
      {"\"请收藏本站\"", "\"(\"", "text.remove: the pattern ( does not compile"},
      {"\"content\": \"#content\"", "\"contents\": \"#content\"",
       "text.contents: is not a field of this object"},
      {"\"details\"", "\"detail\"", "detail: is not a field of this object"},
      {"\"intro\": \"div.intro\"", "\"intro\": [\"div\"]", "details.intro: must be a string"},
      // Selectors that would run libxml2's compiler out of stack.
      {"\"div.intro\"", "\"xpath:" + std::string(60000, '(') + "1" + std::string(60000, ')') + "\"",
       "details.intro: longer than 1024 bytes"},
      {"\"#content\"",
       "\"xpath://div" + text::ReplaceAll(std::string(40, '['), "[", "[not(") + "1" +
           text::ReplaceAll(std::string(40, ']'), "]", ")]") + "\"",
       "text.content: brackets nested deeper than 32"},
      // A search that leads nowhere a fetcher may go.
      {"\"/search.php\"", "\"\"", "search.path: does not lead to an http or https address"},
      {"\"/search.php\"", "\"ftp://127.0.0.1/s\"",
       "search.path: does not lead to an http or https address"},
      // A row's field that reads the whole page for every row.
      {"\"td.name a@href\"", "\"xpath://a/@href\"",
       "search.link: starts at the page's root: within a row, start with . (xpath:.//a)"},
      {"\"name\": \"a\", \"link\"", "\"name\": \"xpath:(//dd/a)[1]\", \"link\"",
       "chapters.name: starts at the page's root: within a row, start with . (xpath:.//a)"},
  };
  for (const Case& c : cases) {
    const std::string json = text::ReplaceAll(kFull, c.from, c.to);
    // Guards against a `from` that kFull does not contain: the unchanged rule would read and the
    // case would fail for the wrong reason.
    ASSERT_NE(json, kFull) << c.from;
    std::string error;
    EXPECT_FALSE(ReadRuleSource(json, error)) << c.from;
    EXPECT_EQ(error, c.error) << c.from;
  }
  std::string error;
  // Text that does not parse gets a "not JSON: " prefix followed by the parser's own detail, so
  // only the prefix is checked.
  EXPECT_FALSE(ReadRuleSource("{\"key\": ", error));
  EXPECT_TRUE(error.starts_with("not JSON: ")) << error;
  // Valid JSON whose top level is not an object is refused with a fixed message.
  EXPECT_FALSE(ReadRuleSource("[1, 2]", error));
  EXPECT_EQ(error, "not a JSON object");
}

// A folder of rule files: the good ones load in file-name order, each bad
// one is named with its reason, and a key taken twice keeps the first.
TEST(RuleSource, AFolderLoadsWhatCanBeUsed) {
  QTemporaryDir dir;
  // The ASSERT inside the lambda only returns from the lambda, which is why the lambda returns
  // void.
  const auto write = [&](const char* name, const std::string& bytes) {
    QFile file(dir.filePath(QString::fromUtf8(name)));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes.data(), static_cast<qint64>(bytes.size()));
  };
  // A second rule with its own key and name, so it can load beside kFull.
  const std::string other =
      text::ReplaceAll(text::ReplaceAll(kFull, "moon-books", "sun"), "月光书屋", "日光");
  // b.json is written before a.json, yet a.json's "sun" is expected first, so the load order comes
  // from file names rather than from the order of writing.
  write("b.json", kFull);
  write("a.json", other);
  // c.json sorts after b.json, so b.json keeps the key and c.json is the one reported.
  write("c.json", text::ReplaceAll(kFull, "月光书屋", "重名"));  // moon-books again
  write("d.json", "{");
  write("e.txt", "not a rule file");
  // 2 << 20 is 2,097,152 bytes, above the 1 MiB bound, so the file is refused for its size before
  // its spaces are ever parsed.
  write("f.json", std::string(2 << 20, ' '));
  ASSERT_TRUE(QDir(dir.path()).mkdir("g.json"));
  const RuleSourceSet set = LoadRuleSources(dir.path().toStdString());
  ASSERT_EQ(set.sources.size(), 2u);
  EXPECT_EQ(set.sources[0].key, "sun");
  EXPECT_EQ(set.sources[1].key, "moon-books");
  // Only c.json, d.json and f.json count as problems: e.txt and the g.json directory are passed
  // over without a report.
  ASSERT_EQ(set.problems.size(), 3u);
  EXPECT_EQ(set.problems[0], "c.json: key: moon-books is another file's already");
  EXPECT_TRUE(set.problems[1].starts_with("d.json: not JSON: ")) << set.problems[1];
  EXPECT_EQ(set.problems[2], "f.json: larger than 1 MiB");

  // A folder that does not exist is not a problem: the result is empty on both counts.
  const RuleSourceSet none = LoadRuleSources(dir.filePath("no-such-folder").toStdString());
  EXPECT_TRUE(none.sources.empty());
  EXPECT_TRUE(none.problems.empty());
}

}  // namespace
}  // namespace sources
