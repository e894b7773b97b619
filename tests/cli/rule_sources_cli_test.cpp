// tovi-cli with rule sources: the example rule files beside the settings
// file, each pointed at its demo site, through every command that takes a
// source; the list of sources, a rule file checked step by step, and rule
// files that cannot be used.

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <memory>

#include "download/chapter_index.h"
#include "shelf/shelf.h"
#include "storage/file_io.h"
#include "support/cli_run.h"
#include "support/demo_routes.h"
#include "support/loopback_site.h"
#include "support/small_disk.h"
#include "text/charset.h"
#include "text/text_ops.h"

namespace {

using testsupport::LoopbackSite;
using testsupport::RunCli;
using testsupport::RunResult;

// The order of these keys is the order of `sites`, so `Url(0, …)` and `sites[0]` mean demo-gbk,
// index 1 demo-pages and index 2 demo-split throughout the tests below.
const char* const kKeys[] = {"demo-gbk", "demo-pages", "demo-split"};

// A settings file whose sources folder holds the three example rule files,
// [主机] pointing each at its own site.
struct RuleFolder {
  // Copies each example rule file into `sources/`, starts one loopback site per key that serves
  // that key's demo routes, and writes the settings only after every site has a host. A failed
  // copy or write is recorded as a failure, but construction goes on.
  RuleFolder() {
    QDir(dir.path()).mkpath("sources");
    std::string ini = "[主机]\n";
    for (const char* key : kKeys) {
      const std::string file = std::string(key) + ".json";
      EXPECT_TRUE(QFile::copy(QString::fromStdString(std::string(TOVI_EXAMPLES_DIR) + "/" + file),
                              dir.filePath(QString::fromStdString("sources/" + file))));
      // The sites are held by `unique_ptr`, so each site keeps its address when the vector grows.
      // `site` and the `Url` and `Host` calls made on it later stay valid.
      auto& site = sites.emplace_back(std::make_unique<LoopbackSite>());
      testsupport::ServeDemoRoutes(*site, key);
      ini += std::string(key) + "=" + site->Host() + "\n";
    }
    EXPECT_TRUE(storage::WriteFileAtomically(settings().toStdString(), ini));
  }
  QString settings() const { return dir.filePath("data.ini"); }
  // `args` is taken by value, so the caller's list is unchanged. The two prepends, done in reverse
  // order, give "--settings <path> …args".
  RunResult Cli(QStringList args) const {
    args.prepend(settings());
    args.prepend("--settings");
    return RunCli(args);
  }
  std::string Url(int site, const std::string& path) const { return sites[site]->Url(path); }

  // `dir` is declared before `sites`, so the sites are destroyed first and the folder they were
  // configured from outlives them.
  QTemporaryDir dir;
  std::vector<std::unique_ptr<LoopbackSite>> sites;
};

// The output that is not a JSON object parses to an empty object. Later lookups then give
// undefined values, so the checks fail instead of crashing.
QJsonObject Json(const RunResult& run) {
  return QJsonDocument::fromJson(QByteArray::fromStdString(run.out)).object();
}

TEST(RuleSourcesCli, SearchChaptersChapterDetailsAndDownloadByKey) {
  RuleFolder folder;
  // GBK, a POST search and its second page of results.
  const RunResult gbk = folder.Cli({"search", "demo-gbk", "星河"});
  EXPECT_EQ(gbk.exitCode, 0) << gbk.err;
  EXPECT_EQ(gbk.err, "");
  const std::vector<std::string> rows = text::Split(gbk.out, "\n");
  ASSERT_GE(rows.size(), 3u) << gbk.out;
  // The first result row is number, name, author and the book's link on site 0.
  EXPECT_EQ(rows[0], "1\t星河长明\t林远舟\t" + folder.Url(0, "/book/12/"));
  // Checks the first request the GBK site saw, which is the search itself.
  EXPECT_TRUE(folder.sites[0]->Requests()[0].method == "POST");

  // A chapter list over two pages.
  const RunResult chapters =
      folder.Cli({"chapters", "demo-pages", QString::fromStdString(folder.Url(1, "/novel/88/"))});
  EXPECT_EQ(chapters.exitCode, 0) << chapters.err;
  EXPECT_EQ(text::Split(chapters.out, "\n").size(), 5u) << chapters.out;
  EXPECT_TRUE(chapters.out.find("5\t第五章 靠岸\t" + folder.Url(1, "/novel/88/5.html")) !=
              std::string::npos)
      << chapters.out;

  // A chapter over two pages, its advertising lines gone.
  const RunResult chapter = folder.Cli(
      {"chapter", "demo-split", QString::fromStdString(folder.Url(2, "/txt/301/1.html"))});
  EXPECT_EQ(chapter.exitCode, 0) << chapter.err;
  // The first phrase and the second come from the chapter's two pages, so both must be present.
  EXPECT_NE(chapter.out.find("废弃的天文台"), std::string::npos);
  EXPECT_NE(chapter.out.find("比我们两个人加起来还要长"), std::string::npos) << chapter.out;
  // "本站" occurs only in the advertising lines, so its absence shows that they were dropped.
  EXPECT_EQ(chapter.out.find("本站"), std::string::npos) << chapter.out;

  // --name and --author are given, yet the page's own author "苏晚" replaces "某人", while the title
  // stays as given.
  const RunResult details = folder.Cli({"--json", "details", "demo-pages",
                                        QString::fromStdString(folder.Url(1, "/novel/88/")),
                                        "--name", "星河夜航", "--author", "某人"});
  const QJsonObject fields = Json(details)["fields"].toObject();
  EXPECT_EQ(fields["author"].toString(), QString::fromUtf8("苏晚"));
  EXPECT_EQ(fields["title"].toString(), QString::fromUtf8("星河夜航"));
  EXPECT_EQ(fields["cover"].toString(), QString::fromStdString(folder.Url(1, "/cover/88.jpg")));

  // The download: the chapters' files, the index naming the key, the merge;
  // then a second run keeps what the first wrote.
  const QString books = folder.dir.filePath("books");
  // "--no-merge" must stay last, because the second run removes it with `removeLast()`.
  const QStringList download = {
      "--json", "download", "demo-split", QString::fromStdString(folder.Url(2, "/txt/301/")),
      "--name", "星河往事", "--author",   "程望",
      "--dir",  books,      "--no-merge"};
  RunResult first = folder.Cli(download);
  EXPECT_EQ(first.exitCode, 0) << first.err;
  EXPECT_EQ(Json(first)["chapters"].toInt(), 3);
  // The index is stored in GBK. A missing file reads as "", so the `find` below fails instead of
  // throwing.
  const std::string index = text::FromGbk(
      storage::ReadFileBytes((books + "/星河往事  程望.ini").toStdString()).value_or(""));
  EXPECT_NE(index.find("书源=demo-split"), std::string::npos) << index;
  // Clearing the record leaves only the second run's requests to inspect.
  folder.sites[2]->ClearRequests();
  QStringList merge = download;
  // Without "--no-merge" the download merges by default, here into an EPUB.
  merge.removeLast();
  merge << "--format"
        << "epub";
  const RunResult second = folder.Cli(merge);
  EXPECT_EQ(second.exitCode, 0) << second.err;
  EXPECT_EQ(Json(second)["book"].toString(), books + "/星河往事  程望.epub");
  // Any chapter page fetched again would end in ".html". The merge must use the chapter files the
  // first run left.
  for (const testsupport::RecordedRequest& r : folder.sites[2]->Requests()) {
    EXPECT_FALSE(r.target.ends_with(".html")) << "fetched again: " << r.target;
  }
}

TEST(RuleSourcesCli, SearchAllNamesRuleSourcesByTheirKeys) {
  RuleFolder folder;
  const RunResult all = folder.Cli({"--json", "search", "all", "星河"});
  EXPECT_EQ(all.exitCode, 0) << all.err;
  QStringList keys;
  // Only rows whose first cell is a string carry a rule source's key. Rows from built-in sources
  // are skipped.
  for (const QJsonValue row : Json(all)["rows"].toArray()) {
    if (row.toArray()[0].isString()) keys << row.toArray()[0].toString();
  }
  // A source gives one row per result. `removeDuplicates` keeps each key's first place, so the
  // comparison also checks the order.
  keys.removeDuplicates();
  EXPECT_EQ(keys, QStringList({"demo-gbk", "demo-pages", "demo-split"}));
  // The built-in sources, their hosts unset, say so under their numbers.
  EXPECT_EQ(Json(all)["messages"].toArray()[0].toObject()["source"].toInt(), 1);
}

TEST(RuleSourcesCli, SourcesListsAndChecks) {
  RuleFolder folder;
  const RunResult list = folder.Cli({"sources"});
  EXPECT_EQ(list.exitCode, 0) << list.err;
  const std::vector<std::string> lines = text::Split(list.out, "\n");
  // There are exactly 13 lines, the last non-empty. The built-in sources come first, each ending
  // "default\t-", and the three rule sources come last.
  ASSERT_EQ(lines.size(), 13u) << list.out;
  EXPECT_TRUE(lines[0].starts_with("1\t书源一\t")) << lines[0];
  EXPECT_TRUE(lines[0].ends_with("\tdefault\t-")) << lines[0];
  // The columns are key, display name, host, whether the host is set, and the rule file's path.
  EXPECT_EQ(lines[12], "demo-split\t示例·分页章节\t" + folder.sites[2]->Host() + "\tset\t" +
                           folder.dir.filePath("sources/demo-split.json").toStdString());

  const QString file = folder.dir.filePath("sources/demo-split.json");
  const RunResult check = folder.Cli({"sources", "check", file, "星河"});
  EXPECT_EQ(check.exitCode, 0) << check.err;
  // Each step prints its count and then its rows indented by two spaces: search, then chapters,
  // then text.
  EXPECT_NE(check.out.find("\nsearch: 1\n  1\t星河往事\t程望\t"), std::string::npos) << check.out;
  EXPECT_NE(check.out.find("\nchapters: 3\n  1\t第一章 天文台\t"), std::string::npos) << check.out;
  EXPECT_NE(check.out.find("\ntext: "), std::string::npos) << check.out;

  // A step that finds nothing: exit 1, naming it.
  const QString blind = folder.dir.filePath("blind.json");
  // The copy lives outside `sources/`, so its unchanged key does not clash with demo-split. Only
  // the text step's selector is broken, so search and chapters still find rows.
  ASSERT_TRUE(storage::WriteFileAtomically(
      blind.toStdString(), text::ReplaceAll(storage::ReadFileBytes(file.toStdString()).value_or(""),
                                            "#chaptercontent", "#elsewhere")));
  const RunResult nothing = folder.Cli({"--json", "sources", "check", blind, "星河"});
  EXPECT_EQ(nothing.exitCode, 1);
  const QJsonObject steps = Json(nothing)["steps"].toObject();
  EXPECT_EQ(steps["chapters"].toObject()["count"].toInt(), 3);
  EXPECT_EQ(steps["text"].toObject()["count"].toInt(), 0);
  EXPECT_FALSE(Json(nothing)["ok"].toBool());
  // Plain output names the first step that found nothing.
  EXPECT_EQ(folder.Cli({"sources", "check", blind, "星河"}).err,
            "tovi-cli: sources: text found nothing\n");

  // A host set by key goes into [主机] and counts from then on.
  const RunResult set = folder.Cli({"hosts", "set", "demo-gbk", "books.example.org"});
  EXPECT_EQ(set.exitCode, 0) << set.err;
  const RunResult after = folder.Cli({"sources"});
  EXPECT_NE(after.out.find("demo-gbk\t示例·GBK书站\tbooks.example.org\tset\t"), std::string::npos)
      << after.out;
  // An unknown key is a usage error, exit status 2, not a runtime failure (1).
  const RunResult unknown = folder.Cli({"hosts", "set", "no-such", "books.example.org"});
  EXPECT_EQ(unknown.exitCode, 2);
}

// Each file that cannot be used is named with its reason; the others load.
TEST(RuleSourcesCli, RuleFilesThatCannotBeUsedAreNamedAndTheOthersLoad) {
  RuleFolder folder;
  // `good` is the working demo-split rule text that each case below alters.
  const std::string good =
      storage::ReadFileBytes(folder.dir.filePath("sources/demo-split.json").toStdString())
          .value_or("");
  struct Case {
    const char* file;
    std::string json;
    const char* says;
  };
  // z-twice keeps demo-split's key and collides with it. c-selector and e-deep rename their key so
  // that only the rule error shows. d-nokey drops the key line. e-deep's expression is 60000 + 1 +
  // 60000 = 120001 characters, so the length check rejects it before any XPath compile.
  const Case cases[] = {
      {"a-broken.json", "{\"key\": ", "a-broken.json: "},
      {"z-twice.json", good, "z-twice.json: key: demo-split is another file's already"},
      {"c-selector.json",
       text::ReplaceAll(text::ReplaceAll(good, "demo-split", "other"), "\"content\": \"",
                        "\"content\": \"div[["),
       "c-selector.json: text.content: "},
      {"d-nokey.json", text::ReplaceAll(good, "\"key\": \"demo-split\",", ""),
       "d-nokey.json: key: is missing"},
      // 120 KB of nesting would run libxml2's XPath compiler out of stack.
      {"e-deep.json",
       text::ReplaceAll(
           text::ReplaceAll(good, "demo-split", "deep"), "\"content\": \"",
           "\"content\": \"xpath:" + std::string(60000, '(') + "1" + std::string(60000, ')') + "|"),
       "e-deep.json: text.content: longer than 1024 bytes"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(storage::WriteFileAtomically(
        folder.dir.filePath(QString("sources/") + c.file).toStdString(), c.json));
  }
  const RunResult list = folder.Cli({"sources"});
  EXPECT_EQ(list.exitCode, 0);
  // The count matches the listing with no broken files, so none of the five was added.
  EXPECT_EQ(text::Split(list.out, "\n").size(), 13u) << list.out;  // the three still there
  for (const Case& c : cases) {
    EXPECT_NE(list.err.find(std::string("tovi-cli: rule source not loaded: ") + c.says),
              std::string::npos)
        << c.file << "\n"
        << list.err;
  }
  // `sources check` on a file that does not load exits 1 with the same reason it gave when
  // listing.
  const RunResult check =
      folder.Cli({"sources", "check", folder.dir.filePath("sources/d-nokey.json")});
  EXPECT_EQ(check.exitCode, 1);
  EXPECT_NE(check.err.find("d-nokey.json: key: is missing"), std::string::npos) << check.err;
}

// A chapter list whose second page answers 500, however often it is asked:
// the rows of the first page, the message on stderr and exit status 1, and
// a check of the rule file that names the step as incomplete.
TEST(RuleSourcesCli, AListThatEndsBeforeItsLastPageIsIncomplete) {
  LoopbackSite site;
  site.Serve("/s", "<li><a href='/book/1/'>星河</a></li>");
  site.Serve("/book/1/", "<dd><a href='1.html'>第一章</a></dd><a class=next href='2.html'>下</a>");
  // Page 2 of the chapter list always answers with status 500.
  site.Serve("/book/1/2.html", testsupport::Route{.status = 500});
  QTemporaryDir dir;
  QDir(dir.path()).mkpath("sources");
  // The rule's "next" selector leads from page 1 to "2.html", the page that fails.
  const std::string rule = R"({"key": "broken-list", "name": "断页", "host": ")" + site.Host() +
                           R"(", "scheme": "http",
    "search": {"path": "/s?q={query}", "rows": "li", "name": "a", "author": "a", "link": "a@href"},
    "chapters": {"rows": "dd", "name": "a", "link": "a@href", "next": "a.next@href"},
    "text": {"content": "#content"}})";
  const std::string file = dir.filePath("sources/broken-list.json").toStdString();
  ASSERT_TRUE(storage::WriteFileAtomically(file, rule));
  const QString settings = dir.filePath("data.ini");
  const std::string said = "章节目录不完整：第 2 页没能读取，请稍后再试。";

  const RunResult plain = RunCli({"--settings", settings, "chapters", "broken-list",
                                  QString::fromStdString(site.Url("/book/1/"))});
  EXPECT_EQ(plain.exitCode, 1);
  // Only page 1's chapter reaches stdout, even though the status is 1.
  EXPECT_EQ(plain.out, "1\t第一章\t" + site.Url("/book/1/1.html") + "\n");
  EXPECT_NE(plain.err.find(said), std::string::npos) << plain.err;

  const RunResult json = RunCli({"--settings", settings, "--json", "chapters", "broken-list",
                                 QString::fromStdString(site.Url("/book/1/"))});
  EXPECT_EQ(json.exitCode, 1);
  // The default `true` makes a missing "complete" field fail the check as well.
  EXPECT_FALSE(Json(json)["complete"].toBool(true));
  EXPECT_EQ(Json(json)["rows"].toArray().size(), 1);
  // The incomplete list is reported as an "information" message, not as an error.
  EXPECT_EQ(Json(json)["messages"].toArray()[0].toObject()["icon"].toString(), "information");

  const RunResult check =
      RunCli({"--settings", settings, "sources", "check", QString::fromStdString(file), "星河"});
  EXPECT_EQ(check.exitCode, 1);
  // The check keeps the one row it found and marks the step "(incomplete)".
  EXPECT_NE(check.out.find("\nchapters: 1 (incomplete)\n"), std::string::npos) << check.out;
  EXPECT_EQ(check.err, "tovi-cli: sources: chapters was incomplete: " + said + "\n");
}

// Every download puts its book on the shelf; a second download of it brings
// its row up to date; scan puts on the books an index names; remove takes
// a row off and leaves the files.
TEST(ShelfCli, DownloadsScanAndRemove) {
  RuleFolder folder;
  const QString books = folder.dir.filePath("books");
  const QString link = QString::fromStdString(folder.Url(2, "/txt/301/"));
  const QStringList download = {"download", "demo-split", link,    "--name", "星河往事",
                                "--author", "程望",       "--dir", books};
  // Nothing downloaded yet: an empty shelf, and no database made for it.
  EXPECT_EQ(folder.Cli({"--json", "shelf"}).out, "{\"books\": []}\n");
  EXPECT_FALSE(QFile::exists(folder.dir.filePath("library.db")));

  ASSERT_EQ(folder.Cli(download).exitCode, 0);
  // The second download of the same book updates row 1 instead of adding a row, so its format
  // becomes epub.
  ASSERT_EQ(folder.Cli(download + QStringList{"--format", "epub"}).exitCode, 0);
  const RunResult listed = folder.Cli({"--json", "shelf"});
  EXPECT_EQ(listed.exitCode, 0) << listed.err;
  const QJsonArray rows = Json(listed)["books"].toArray();
  ASSERT_EQ(rows.size(), 1);
  const QJsonObject book = rows[0].toObject();
  // `QJsonObject::keys()` is sorted, so this pins the exact set of fields in a shelf row.
  EXPECT_EQ(book.keys(),
            QStringList({"author", "book", "chapters", "checked", "downloaded", "failed", "folder",
                         "format", "id", "link", "name", "new", "read", "source"}));
  EXPECT_EQ(book["id"].toInt(), 1);
  EXPECT_EQ(book["source"].toString(), "demo-split");
  EXPECT_EQ(book["link"].toString(), link);
  EXPECT_EQ(book["format"].toString(), "epub");
  EXPECT_EQ(book["book"].toString(), books + "/星河往事  程望.epub");
  EXPECT_EQ(book["folder"].toString(), books);
  EXPECT_EQ(book["chapters"].toInt(), 3);
  EXPECT_EQ(book["downloaded"].toInt(), 3);
  EXPECT_EQ(book["failed"].toArray().size(), 0);
  // A fresh row has never been checked or read, so both fields are null.
  EXPECT_TRUE(book["checked"].isNull());
  EXPECT_TRUE(book["read"].isNull());
  EXPECT_TRUE(folder.Cli({"shelf"}).out.starts_with("1\t星河往事\t程望\tdemo-split\t3/3\t0\t"));

  // A book downloaded elsewhere without merging, then scanned in.
  const QString kept = folder.dir.filePath("kept");
  // This download becomes row 2, which is removed at once. The scan then adds the book as row 3,
  // which shows that ids are not reused.
  ASSERT_EQ(folder
                .Cli({"download", "demo-pages", QString::fromStdString(folder.Url(1, "/novel/88/")),
                      "--name", "星河夜航", "--author", "苏晚", "--dir", kept, "--no-merge"})
                .exitCode,
            0);
  ASSERT_EQ(folder.Cli({"shelf", "remove", "2"}).exitCode, 0);
  const RunResult scanned = folder.Cli({"shelf", "scan", kept});
  EXPECT_EQ(scanned.exitCode, 0) << scanned.err;
  EXPECT_EQ(scanned.out, "3\t星河夜航\t苏晚\n");
  // Row 1 is still there, so the scanned book is the second row. No merged book exists for it, so
  // "book" is empty.
  const QJsonObject again = Json(folder.Cli({"--json", "shelf"}))["books"].toArray()[1].toObject();
  EXPECT_EQ(again["source"].toString(), "demo-pages");
  EXPECT_EQ(again["downloaded"].toInt(), 5);
  EXPECT_EQ(again["book"].toString(), "");

  const RunResult removed = folder.Cli({"shelf", "remove", "1"});
  EXPECT_EQ(removed.exitCode, 0) << removed.err;
  EXPECT_TRUE(QFile::exists(books + "/星河往事  程望.epub"));
  // A second removal of id 1 fails with a message. A non-numeric id is a usage error, exit status
  // 2.
  EXPECT_EQ(folder.Cli({"shelf", "remove", "1"}).err, "tovi-cli: shelf: no book 1 on the shelf\n");
  EXPECT_EQ(folder.Cli({"shelf", "remove", "x"}).exitCode, 2);
}

// An index that cannot be read (one of 20 GB, sparse) is named on stderr;
// the other books are scanned.
TEST(ShelfCli, ScanNamesTheIndexesItCannotReadAndScansTheOthers) {
  RuleFolder folder;
  const std::string kept = folder.dir.filePath("kept").toStdString();
  ASSERT_TRUE(QDir().mkpath(QString::fromStdString(kept)));
  ASSERT_TRUE(download::WriteBookIndex(kept + "/星河往事  程望.ini",
                                       {sources::SourceId::Rule("demo-split"), "http://a/1/"},
                                       {{"第一章", "http://a/1/1.html"}}, {}, {}));
  const std::string huge = kept + "/巨书  某.ini";
  // `ftruncate` to 20 << 30 = 21474836480 bytes makes a sparse file without writing data, far over
  // the index size limit.
  const int fd = ::open(huge.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, 20LL << 30), 0);
  ::close(fd);

  const RunResult scanned = folder.Cli({"shelf", "scan", QString::fromStdString(kept)});
  EXPECT_EQ(scanned.exitCode, 0) << scanned.err;
  EXPECT_EQ(scanned.out, "1\t星河往事\t程望\n");
  // stderr holds exactly one line: only the oversized index is named, and the good one is listed
  // on stdout.
  EXPECT_EQ(scanned.err,
            "tovi-cli: shelf: cannot read " + huge + ": File too large (more than 64 MiB)\n");
}

// Names from a rule file, from --name and from scanned file names reach
// plain output with their control characters made visible, one record per
// line; JSON escapes every control character.
TEST(ShelfCli, ControlCharactersInNamesAreShownNotSent) {
  RuleFolder folder;
  const std::string good =
      storage::ReadFileBytes(folder.dir.filePath("sources/demo-split.json").toStdString())
          .value_or("");
  ASSERT_TRUE(storage::WriteFileAtomically(
      folder.dir.filePath("sources/evil.json").toStdString(),
      text::ReplaceAll(text::ReplaceAll(good, "demo-split", "evil"), "示例·分页章节",
                       "恶\\u001b]0;标题\\u0007意\\u001b[2J\\u007f\\u009b\\\\")));
  const QString books = folder.dir.filePath("books");
  ASSERT_EQ(folder
                .Cli({"download", "demo-split", QString::fromStdString(folder.Url(2, "/txt/301/")),
                      "--name", "星\t河\n事", "--author", "程\\望", "--dir", books})
                .exitCode,
            0);
  const std::string kept = folder.dir.filePath("kept").toStdString();
  ASSERT_TRUE(QDir().mkpath(QString::fromStdString(kept)));
  // The file name itself carries ESC and U+009B, the latter as its two UTF-8 bytes. The scan reads
  // the name from the file name.
  ASSERT_TRUE(download::WriteBookIndex(kept + "/夜\x1b[2J航  苏\u009b晚.ini",
                                       {sources::SourceId::Rule("demo-pages"), "http://a/1/"},
                                       {{"第一章", "http://a/1/1.html"}}, {}, {}));
  // The file is one byte over `kMaxIndexBytes`, so it cannot be read, and its name, which holds
  // BEL, appears in the error.
  const std::string unread = kept + "/坏\a  书.ini";
  const int fd = ::open(unread.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(download::kMaxIndexBytes) + 1), 0);
  ::close(fd);

  struct Case {
    const char* name;
    QStringList args;
    std::string out;  // a line the output must hold whole
    std::string err;  // the same for stderr
  } const cases[] = {
      {"a rule file's name",
       {"sources"},
       "\nevil\t恶\\x1b]0;标题\\x07意\\x1b[2J\\x7f\\u009b\\\\\t",
       ""},
      {"--name and --author", {"shelf"}, "1\t星\\t河\\n事\t程\\\\望\tdemo-split\t3/3\t0\t", ""},
      {"scanned file names",
       {"shelf", "scan", QString::fromStdString(kept)},
       "2\t夜\\x1b[2J航\t苏\\u009b晚\n",
       "tovi-cli: shelf: cannot read " + kept + "/坏\\x07  书.ini: File too large"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult run = folder.Cli(c.args);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find(c.out), std::string::npos) << run.out;
    EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
    // Neither stream may carry a raw ESC, BEL or DEL byte, or the UTF-8 bytes of U+009B.
    for (const std::string& said : {run.out, run.err}) {
      EXPECT_EQ(said.find_first_of("\x1b\a\x7f"), std::string::npos) << said;
      EXPECT_EQ(said.find("\u009b"), std::string::npos) << said;
    }
  }
  // Two books give two lines, so the newline inside the first name does not split its record.
  EXPECT_EQ(text::Split(folder.Cli({"shelf"}).out, "\n").size(), 2u);

  const RunResult sources = folder.Cli({"--json", "sources"});
  EXPECT_NE(sources.out.find("\"恶\\u001b]0;标题\\u0007意\\u001b[2J\\u007f\\u009b\\\\\""),
            std::string::npos)
      << sources.out;
  const QJsonArray shelf = Json(folder.Cli({"--json", "shelf"}))["books"].toArray();
  // The JSON values decode back to the raw names, including the tab and newline.
  EXPECT_EQ(shelf[0].toObject()["name"].toString(), "星\t河\n事");
  EXPECT_EQ(shelf[1].toObject()["name"].toString(), "夜\x1b[2J航");
}

// tovi-cli as a user other than root (who writes whatever a file's mode
// says): "nobody" when the tests run as root.
RunResult RunCliUnprivileged(const QStringList& args) {
  QProcess process;
  if (::geteuid() == 0) {
    // This runs in the child before exec. Groups and gid are dropped before uid, since after
    // `setuid` to 65534 the gid can no longer change. Exit status 126 marks a failed drop instead
    // of letting the CLI run as root.
    process.setChildProcessModifier([] {
      if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) {
        ::_exit(126);
      }
    });
  }
  process.start(TOVI_CLI_PATH, args);
  RunResult result;
  result.finished = process.waitForFinished(60000);
  result.exitCode = process.exitCode();
  result.out = process.readAllStandardOutput().toStdString();
  result.err = process.readAllStandardError().toStdString();
  return result;
}

// A shelf that cannot be written lists; writing to it fails with the
// system's reason and leaves it as it was.
TEST(ShelfCli, AShelfThatCannotBeWrittenListsAndWritingSaysWhy) {
  struct Row {
    const char* name;
    bool readOnlyDisk;  // else a folder and a file of another user
    const char* reason;
  } const rows[] = {
      {"on a file system mounted read-only", true, "Read-only file system"},
      {"a folder and a file of another user", false, "Permission denied"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    testsupport::SmallDisk disk(256 * 1024);
    QTemporaryDir dir;
    // The read-only row needs a mounted small disk; the permission row uses an ordinary temporary
    // folder.
    if (row.readOnlyDisk && !disk.mounted()) GTEST_SKIP() << disk.why();
    const std::string root = row.readOnlyDisk ? disk.Root() : dir.path().toStdString();
    const std::string settings = root + "/data.ini";
    const std::string db = root + "/library.db";
    ASSERT_TRUE(storage::WriteFileAtomically(settings, "[下载]\r\n"));
    {
      std::string error;
      std::unique_ptr<shelf::Shelf> shelf = shelf::Shelf::Open(db, error);
      ASSERT_TRUE(shelf) << error;
      // One recorded book gives row 1, which the runs below list and then try to remove.
      ASSERT_TRUE(shelf->RecordDownload({.source = sources::SourceId::Rule("demo-split"),
                                         .link = "http://a/1/",
                                         .name = "星河往事",
                                         .author = "程望",
                                         .folder = "/books",
                                         .format = "txt",
                                         .book = "/books/星河往事  程望.txt",
                                         .chapters = 3,
                                         .downloaded = 3},
                                        error))
          << error;
    }
    if (row.readOnlyDisk) {
      ASSERT_EQ(::mount(nullptr, root.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
    } else {
      // Another user's: open to read, closed to write.
      const bool superuser = ::geteuid() == 0;
      // As root the folder stays 0755, because root ignores modes, and the CLI runs as "nobody",
      // who gets only read and execute. Otherwise 0555 takes away the owner's own write.
      ASSERT_EQ(::chmod(dir.path().toLocal8Bit().constData(), superuser ? 0755 : 0555), 0);
      ASSERT_EQ(::chmod(settings.c_str(), 0444), 0);
      ASSERT_EQ(::chmod(db.c_str(), 0444), 0);
    }
    const std::optional<std::string> before = storage::ReadFileBytes(db);
    const auto cli = [&](QStringList args) {
      args.prepend(QString::fromStdString(settings));
      args.prepend("--settings");
      // A read-only mount refuses even root, so the normal runner works there. Permission modes
      // need the unprivileged one.
      return row.readOnlyDisk ? RunCli(args) : RunCliUnprivileged(args);
    };

    const RunResult listed = cli({"shelf"});
    EXPECT_EQ(listed.exitCode, 0) << listed.err;
    EXPECT_TRUE(listed.out.starts_with("1\t星河往事\t程望\tdemo-split\t3/3\t0\t")) << listed.out;
    EXPECT_EQ(Json(cli({"--json", "shelf"}))["books"].toArray().size(), 1);
    const RunResult removed = cli({"shelf", "remove", "1"});
    EXPECT_EQ(removed.exitCode, 1);
    // Removal must fail with status 1, naming the database path followed by the system's reason.
    EXPECT_NE(removed.err.find(db + ": " + row.reason + "\n"), std::string::npos) << removed.err;
    EXPECT_EQ(storage::ReadFileBytes(db), before);

    // This restores write access so that SmallDisk and QTemporaryDir can delete their contents
    // afterwards.
    if (row.readOnlyDisk) {
      ::mount(nullptr, root.c_str(), nullptr, MS_REMOUNT, nullptr);
    } else {
      ::chmod(dir.path().toLocal8Bit().constData(), 0700);
    }
  }
}

// A shelf that is no database: said, left as it is, and the download done.
TEST(ShelfCli, AShelfThatIsNoDatabaseIsLeftAndTheBookStillDownloads) {
  RuleFolder folder;
  const std::string db = folder.dir.filePath("library.db").toStdString();
  ASSERT_TRUE(storage::WriteFileAtomically(db, "not a database"));
  const RunResult listed = folder.Cli({"shelf"});
  EXPECT_EQ(listed.exitCode, 1);
  // Listing fails with exit status 1 and SQLite's own reason after the shelf's path.
  EXPECT_EQ(listed.err, "tovi-cli: cannot use the shelf " + db + ": file is not a database\n");
  const QString books = folder.dir.filePath("books");
  const RunResult download =
      folder.Cli({"download", "demo-split", QString::fromStdString(folder.Url(2, "/txt/301/")),
                  "--name", "星河往事", "--author", "程望", "--dir", books});
  // The download still succeeds with status 0. Only the shelf step reports, and it leaves the
  // file's bytes untouched.
  EXPECT_EQ(download.exitCode, 0);
  EXPECT_NE(download.err.find("tovi-cli: the book is not on the shelf " + db +
                              ": file is not a database"),
            std::string::npos)
      << download.err;
  EXPECT_TRUE(QFile::exists(books + "/星河往事  程望.txt"));
  EXPECT_EQ(storage::ReadFileBytes(db), "not a database");
}

}  // namespace
