// tovi-cli as scripts use it: run the real binary, read its output and exit
// status.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <chrono>

#include "config/settings_file.h"
#include "storage/file_io.h"
#include "storage/ini_file.h"
#include "support/cli_run.h"
#include "support/epub_files.h"
#include "support/loopback_site.h"
#include "support/search_sites.h"
#include "support/test_helpers.h"
#include "text/charset.h"
#include "text/text_ops.h"

namespace {

using testsupport::LoopbackSite;
using testsupport::Route;

using testsupport::RunCli;
using testsupport::RunResult;

QString Q(const std::string& s) {
  return QString::fromStdString(s);
}

TEST(CliFetch, WritesTheBodyBytesExactly) {
  LoopbackSite site;
  // The length is given because the literal holds a NUL. The bytes also hold a CR LF and non-ASCII
  // bytes, so any text handling on the way to stdout would change them.
  const std::string binary("a\0b\r\n\xFF\xD6\xD0 end", 13);
  site.Serve("/bin", binary, "application/octet-stream");
  // A page that declares gbk, served as its GBK bytes.
  const std::string gbk = text::ToGbk("<meta charset=gbk>中文");
  site.Serve("/gbk", gbk);

  // The default fetch writes the body bytes exactly as they were served.
  RunResult plain = RunCli({"fetch", Q(site.Url("/bin"))});
  EXPECT_EQ(plain.exitCode, 0);
  EXPECT_EQ(plain.out, binary);
  // With --winhttp stdout is still the raw GBK bytes, not the text DecodedPage makes from them.
  RunResult winHttp = RunCli({"fetch", Q(site.Url("/gbk")), "--winhttp"});
  EXPECT_EQ(winHttp.exitCode, 0);
  EXPECT_EQ(winHttp.out, gbk);
  // LastRequest is the --winhttp request, and its Cache-Control: no-cache comes from the default
  // lines that path adds.
  EXPECT_EQ(site.LastRequest().Header("Cache-Control"), "no-cache");
}

// An answer that did not arrive whole is a failure: status 1 and the reason
// on stderr, whatever part of the body came on stdout.
TEST(CliFetch, AnswersCutShortExitWithOne) {
  LoopbackSite site;
  Route cut;
  cut.body = std::string(10000, 'x');
  // The server closes the connection after 3000 of the 10000 bytes, so stdout holds exactly those
  // 3000 and the exit status is still 1.
  cut.dropAfterBytes = 3000;
  site.Serve("/cut", cut);
  // /loop redirects to itself and /ftp to an ftp URL; neither ever reaches a body, so nothing is
  // printed.
  site.Redirect("/loop", "/loop");
  site.Redirect("/ftp", "ftp://127.0.0.1/book.txt");
  std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n";
  while (head.size() < 300 * 1024) head += "X-Padding: " + std::string(200, 'p') + "\r\n";
  testsupport::RawRecorder hugeHeaders(head + "\r\nok");

  struct Case {
    std::string url;
    std::string out;
  };
  const Case cases[] = {{site.Url("/cut"), std::string(3000, 'x')},
                        {site.Url("/loop"), ""},
                        {site.Url("/ftp"), ""},
                        {hugeHeaders.Url("/"), ""}};
  for (const Case& c : cases) {
    // Every case runs through both fetchers, the default one and --winhttp, which must agree on
    // exit status and stdout.
    for (const QStringList& extra : {QStringList(), QStringList{"--winhttp"}}) {
      SCOPED_TRACE(c.url + " " + extra.join(" ").toStdString());
      RunResult result = RunCli(QStringList{"fetch", Q(c.url)} + extra);
      EXPECT_EQ(result.exitCode, 1);
      EXPECT_EQ(result.out, c.out);
      // The reason goes to stderr behind the command's prefix.
      EXPECT_TRUE(result.err.starts_with("tovi-cli: fetch: ")) << result.err;
    }
  }
}

TEST(CliFetch, TrustsTheExtraAuthorityFromOptionOrSettings) {
  LoopbackSite site(LoopbackSite::Scheme::kHttps);
  site.Serve("/s", "secure");
  QTemporaryDir dir;
  const std::string emptySettings = dir.filePath("empty.ini").toStdString();
  // No --cacert, and a settings path with no file yet: the loopback site's certificate is trusted
  // only through the test CA file, so the fetch fails with exit 1 and empty stdout.
  RunResult refused = RunCli({"--settings", Q(emptySettings), "fetch", Q(site.Url("/s"))});
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_FALSE(refused.err.empty());

  const std::string ca = testsupport::GetTestCertificates().caFile;
  // The same CA given with --cacert is enough.
  RunResult byOption =
      RunCli({"--settings", Q(emptySettings), "--cacert", Q(ca), "fetch", Q(site.Url("/s"))});
  EXPECT_EQ(byOption.exitCode, 0);
  EXPECT_EQ(byOption.out, "secure");

  const std::string settings = dir.filePath("data.ini").toStdString();
  // Or the CA stored in the settings file under section 网络, key 证书, with no option given.
  ASSERT_TRUE(storage::WriteIniValue(settings, config::kSettingsFormat, "网络", "证书", ca));
  RunResult bySettings = RunCli({"--settings", Q(settings), "fetch", Q(site.Url("/s"))});
  EXPECT_EQ(bySettings.exitCode, 0);
  EXPECT_EQ(bySettings.out, "secure");
}

TEST(CliSearch, RowsAsTabSeparatedLinesOrJson) {
  LoopbackSite site;
  // One result row in the form the search page gives it; the title holds a quote and a backslash.
  site.Serve("/modules/article/search.php",
             "<td class=\"odd\"><a href=\"/txt/7.html\">书\"名\\</a></td>\n"
             "<td class=\"odd\">作者</td>\n");
  // "--host N=HOST" points source N at the loopback site for this run.
  const QString host = Q("2=" + site.Host());
  RunResult plain = RunCli({"--host", host, "search", "2", "书 名"});
  EXPECT_EQ(plain.exitCode, 0);
  // The printed link is built from the row's /txt/7.html in the source's own book-link form, not
  // copied from the href.
  const std::string link = "http://" + site.Host() + "/biquge_7/";
  // A backslash is escaped, as it starts the escapes of control characters.
  EXPECT_EQ(plain.out, "1\t书\"名\\\\\t作者\t" + link + "\n");
  EXPECT_EQ(plain.err, "");
  // The query went out as UTF-8 percent-escapes, with the space written as '+'.
  EXPECT_EQ(site.LastRequest().target, "/modules/article/search.php?searchkey=%E4%B9%A6+%E5%90%8D");

  // In JSON the row is an array of number, title, author and link, with the quote and backslash
  // escaped as JSON requires.
  RunResult json = RunCli({"--json", "--host", host, "search", "2", "x"});
  EXPECT_EQ(json.out,
            "{\"rows\": [[1, \"书\\\"名\\\\\", \"作者\", \"" + link + "\"]], \"messages\": []}\n");

  site.ClearRequests();
  // Spaces only, or the search box's hint: nothing is searched, as in the
  // window.
  for (const char* query : {" \u3000 ", "可搜书名和作者，请您少字也别输错字。"}) {
    RunResult blank = RunCli({"--json", "--host", host, "search", "2", query});
    EXPECT_EQ(blank.exitCode, 0);
    EXPECT_EQ(blank.out, "{\"rows\": [], \"messages\": []}\n");
  }
  // Neither blank query reached the site.
  EXPECT_TRUE(site.Requests().empty());

  // Port 1 on loopback, which is expected to refuse the connection. The exit status stays 0; only
  // the not-found message appears, on stderr.
  RunResult nothing = RunCli({"--host", "2=127.0.0.1:1", "search", "2", "x"});
  EXPECT_EQ(nothing.exitCode, 0);
  EXPECT_EQ(nothing.out, "");
  EXPECT_EQ(nothing.err, "信息: 搜索不到！\n");
  // In JSON the same message carries its title and the error icon.
  RunResult nothingJson = RunCli({"--json", "--host", "2=127.0.0.1:1", "search", "2", "x"});
  EXPECT_EQ(nothingJson.out,
            "{\"rows\": [], \"messages\": [{\"text\": \"搜索不到！\", \"title\": \"信息：\", "
            "\"icon\": \"error\"}]}\n");
}

// A source whose host is still the reserved default, or holds what is no
// host, is not searched: the message says which source and how to set it.
TEST(CliSearch, ASourceWithoutAUsableHostSaysHowToSetIt) {
  LoopbackSite site;
  QTemporaryDir dir;
  const std::string settings = dir.filePath("data.ini").toStdString();
  // Only source four is in the file, and its value is a full link rather than a host; source three
  // is left unset.
  ASSERT_TRUE(
      storage::WriteFileAtomically(settings, "[主机]\n书源四=https://books.example.org/\n"));
  const QStringList common = {"--settings", Q(settings), "--host", Q("2=" + site.Host())};
  // Source three keeps its reserved default host, so nothing is searched. Exit 0, and the message
  // names the key and the hosts set command.
  RunResult plain = RunCli(common + QStringList{"search", "3", "星河"});
  EXPECT_EQ(plain.exitCode, 0);
  EXPECT_EQ(plain.out, "");
  EXPECT_EQ(plain.err,
            "系统提示: 书源三还没有设置主机！请在 data.ini 的 [主机] 中写入 书源三=主机名，"
            "或运行 tovi-cli hosts set 3 主机名。\n");
  // Source ten in JSON: the same advice, with the information icon.
  RunResult json = RunCli(common + QStringList{"--json", "search", "10", "星河"});
  EXPECT_EQ(json.exitCode, 0);
  EXPECT_EQ(json.out,
            "{\"rows\": [], \"messages\": [{\"text\": \"书源十还没有设置主机！请在 data.ini 的 "
            "[主机] 中写入 书源十=主机名，或运行 tovi-cli hosts set 10 主机名。\", \"title\": "
            "\"系统提示\", \"icon\": \"information\"}]}\n");
  // Source four's value is refused as a link and quoted back in the message.
  RunResult link = RunCli(common + QStringList{"search", "4", "星河"});
  EXPECT_EQ(link.exitCode, 0);
  EXPECT_EQ(link.err,
            "系统提示: 书源四的主机“https://books.example.org/”不是主机名！请在 data.ini 的 [主机] "
            "中写入 书源四=主机名（可加 :端口，不要 http:// 和路径），或运行 tovi-cli hosts set 4 "
            "主机名。\n");
  // The site, reachable through source two's --host, was asked nothing by these searches.
  EXPECT_TRUE(site.Requests().empty());
}

// Each source's lines and messages exactly as its own search gives them,
// its number first, sources in order though they answer in reverse order.
TEST(CliSearch, AllSourcesAtOnceEachAsAlone) {
  testsupport::SearchSites sites("星河");
  // Delays of 30 × (11 − k) ms: source 1 waits 300 ms and source 10 only 30 ms, so the answers
  // arrive in reverse order.
  for (int k = 1; k <= 10; ++k) sites.SetDelay(k, std::chrono::milliseconds(30 * (11 - k)));
  // Source three refuses and ends with a not-found message instead of rows.
  sites.Refuse(3);
  QStringList common = {"--cacert", Q(testsupport::GetTestCertificates().caFile)};
  for (const std::string& host : sites.HostOptions()) common << "--host" << Q(host);

  std::string out, err;
  QJsonArray rows, messages;
  // The expected output is built from each source searched alone, with every non-empty line
  // prefixed by its source number and a tab.
  for (int k = 1; k <= 10; ++k) {
    const QString source = QString::number(k);
    const RunResult alone = RunCli(common + QStringList{"search", source, "星河"});
    for (const std::string& line : text::Split(alone.out, "\n")) {
      if (!line.empty()) out += std::to_string(k) + "\t" + line + "\n";
    }
    for (const std::string& line : text::Split(alone.err, "\n")) {
      if (!line.empty()) err += std::to_string(k) + "\t" + line + "\n";
    }
    // JSON rows get the source number put in front, and messages get a source field.
    const QJsonObject json =
        QJsonDocument::fromJson(
            RunCli(common + QStringList{"--json", "search", source, "星河"}).out.c_str())
            .object();
    for (const QJsonValue& row : json["rows"].toArray()) {
      QJsonArray withSource = row.toArray();
      withSource.prepend(k);
      rows.append(withSource);
    }
    for (const QJsonValue& message : json["messages"].toArray()) {
      QJsonObject withSource = message.toObject();
      withSource["source"] = k;
      messages.append(withSource);
    }
  }
  // Checks the fixture first: 27 rows in all and a single message.
  ASSERT_EQ(rows.size(), 27);
  ASSERT_EQ(messages.size(), 1);

  const RunResult plain = RunCli(common + QStringList{"search", "all", "星河"});
  EXPECT_EQ(plain.exitCode, 0);
  // The combined run must give, byte for byte, the lines of the single runs in source order,
  // though the sources answer in reverse order.
  EXPECT_EQ(plain.out, out);
  EXPECT_EQ(plain.err, err);
  // The only stderr line is source three's.
  EXPECT_EQ(plain.err, "3\t信息: 搜索不到！\n");

  const RunResult json = RunCli(common + QStringList{"--json", "search", "all", "星河"});
  EXPECT_EQ(json.exitCode, 0);
  const QJsonObject all = QJsonDocument::fromJson(json.out.c_str()).object();
  // The combined JSON has exactly the keys rows and messages.
  EXPECT_EQ(all.keys(), (QStringList{"messages", "rows"}));
  EXPECT_EQ(all["rows"].toArray(), rows);
  EXPECT_EQ(all["messages"].toArray(), messages);
  // The source is a number, and comes first, in rows and messages alike.
  EXPECT_TRUE(json.out.starts_with("{\"rows\": [[1, 1, \"")) << json.out;
  EXPECT_TRUE(json.out.ends_with(
      "\"messages\": [{\"source\": 3, \"text\": \"搜索不到！\", \"title\": \"信息：\", "
      "\"icon\": \"error\"}]}\n"))
      << json.out;
}

TEST(CliBookPages, ChaptersChapterAndDetails) {
  LoopbackSite site(LoopbackSite::Scheme::kHttps);
  // A book page with og:title and og:description for the details and two chapter links as dd
  // entries.
  site.Serve("/book/1/",
             "<meta property=\"og:title\" content=\"星河\"/>\n"
             "<meta property=\"og:description\" content=\"简介\"/>\n"
             "<dd><a href =\"/book/1/1.html\">第一章</a></dd>\n"
             "<dd><a href =\"/book/1/2.html\">第二章</a></dd>\n");
  // A chapter page with two &nbsp;, a <br /> and a tail starting at CR LF, two tabs and the
  // readinline paragraph, which ends the text.
  site.Serve("/book/1/1.html",
             "<div id=\"chaptercontent\" class=\"Readarea ReadAjax_content\">"
             "&nbsp;&nbsp;一<br />二\r\n\t\t<p class=\"readinline\">");
  const QString ca = Q(testsupport::GetTestCertificates().caFile);
  const QStringList common = {"--cacert", ca, "--host", Q("1=" + site.Host())};
  const QString book = Q(site.Url("/book/1/"));

  RunResult chapters = RunCli(common + QStringList{"chapters", "1", book});
  EXPECT_EQ(chapters.exitCode, 0);
  // Chapter rows: number, title and the absolute link.
  EXPECT_EQ(chapters.out, "1\t第一章\t" + site.Url("/book/1/1.html") + "\n2\t第二章\t" +
                              site.Url("/book/1/2.html") + "\n");
  RunResult chaptersJson = RunCli(common + QStringList{"--json", "chapters", "1", book});
  EXPECT_EQ(chaptersJson.out,
            "{\"rows\": [[1, \"第一章\", \"" + site.Url("/book/1/1.html") +
                "\"], [2, \"第二章\", \"" + site.Url("/book/1/2.html") +
                "\"]], \"messages\": [], \"closed\": false, \"complete\": true}\n");
  // Source four on the same site is reported closed, with a system-prompt message.
  RunResult guarded = RunCli(
      common + QStringList{"--json", "--host", Q("4=" + site.Host()), "chapters", "4", book});
  EXPECT_NE(guarded.out.find("\"closed\": true"), std::string::npos);
  EXPECT_NE(guarded.out.find("\"title\": \"系统提示\""), std::string::npos);

  const QString chapter = Q(site.Url("/book/1/1.html"));
  RunResult plain = RunCli(common + QStringList{"chapter", "1", chapter});
  // By default &nbsp; stays as written, <br /> becomes CR LF and the tail is cut.
  EXPECT_EQ(plain.out, "&nbsp;&nbsp;一\r\n二");
  RunResult opening = RunCli(common + QStringList{"chapter", "1", chapter, "--opening"});
  // --opening turns the two leading &nbsp; into two spaces.
  EXPECT_EQ(opening.out, "  一\r\n二");
  RunResult textJson = RunCli(common + QStringList{"--json", "chapter", "1", chapter});
  EXPECT_EQ(textJson.out, "{\"text\": \"&nbsp;&nbsp;一\\r\\n二\"}\n");

  RunResult details =
      RunCli(common + QStringList{"details", "1", book, "--name", "N", "--author", "A"});
  // Only the title and description come from the page; --name and --author fill neither the author
  // nor the title.
  EXPECT_EQ(details.out,
            "cover: \nauthor: \ntitle: 星河\nupdated: \nstatus: \nlatest: \ndescription: 简介\n");
  // Source two offers no details: every field is empty and a not-supported message comes with
  // them.
  RunResult refused = RunCli(common + QStringList{"--json", "details", "2", book});
  EXPECT_EQ(refused.out,
            "{\"fields\": {\"cover\": \"\", \"author\": \"\", \"title\": \"\", \"updated\": \"\", "
            "\"status\": \"\", \"latest\": \"\", \"description\": \"\"}, \"messages\": [{\"text\": "
            "\"暂不支持！\", \"title\": \"系统提示\", \"icon\": \"information\"}]}\n");
}

TEST(CliDownload, DownloadsAndMergesOrKeepsTheChapters) {
  LoopbackSite site(LoopbackSite::Scheme::kHttps);
  std::string list;
  // Three chapters, each with its own page and its own line in the list.
  for (int k = 1; k <= 3; ++k) {
    const std::string path = "/book/1/" + std::to_string(k) + ".html";
    list += "<dd><a href =\"" + path + "\">第" + std::to_string(k) + "章</a></dd>\n";
    site.Serve(path, "<div id=\"chaptercontent\" class=\"Readarea ReadAjax_content\">正文" +
                         std::to_string(k) + "\r\n\t\t<p class=\"readinline\">");
  }
  site.Serve("/book/1/", list);
  Route gone;
  gone.status = 404;
  // Serving 3.html again replaces its route with a 404, so chapter 3 fails.
  site.Serve("/book/1/3.html", gone);
  QTemporaryDir dir;
  // A settings file of the test's own: the shelf beside it is the test's too.
  const QTemporaryDir home;
  // Two download threads. The settings file lies in a folder apart from --dir, so the book folder
  // holds only what the download writes.
  const QStringList common = {"--settings", home.filePath("data.ini"),
                              "--cacert",   Q(testsupport::GetTestCertificates().caFile),
                              "--host",     Q("1=" + site.Host()),
                              "--json",     "download",
                              "1",          Q(site.Url("/book/1/")),
                              "--name",     "书",
                              "--author",   "作者",
                              "--dir",      dir.path(),
                              "--threads",  "2"};
  RunResult merged = RunCli(common);
  EXPECT_EQ(merged.exitCode, 0);
  // The book is named: name, two spaces, author.
  const std::string book = dir.filePath("书  作者.txt").toStdString();
  // Compares the JSON up to the messages: three chapters, chapter 3 failed, none suspect.
  EXPECT_EQ(merged.out.substr(0, merged.out.find("\"messages\"")),
            "{\"book\": \"" + book + "\", \"chapters\": 3, \"failed\": [3], \"suspect\": [], ");
  // Without a terminal, progress is written to stderr as text lines ending at 100%.
  EXPECT_NE(merged.err.find("当前进度：100%"), std::string::npos);
  // The merged book is GBK: each chapter's title, CR LF, its text, then an empty line. The failed
  // chapter keeps its title with empty text.
  EXPECT_EQ(storage::ReadFileBytes(book).value_or(""),
            text::ToGbk("第1章\r\n正文1\r\n\r\n第2章\r\n正文2\r\n\r\n第3章\r\n\r\n\r\n"));

  // --no-merge gives no book path in the JSON and leaves the chapter files in the folder.
  RunResult kept = RunCli(common + QStringList{"--no-merge"});
  EXPECT_NE(kept.out.find("{\"book\": \"\", \"chapters\": 3"), std::string::npos);
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 4);  // book, two chapters, index

  // On a terminal (a pseudo-terminal made by script(1)) a bar instead of
  // the progress lines: chapters done of all, failures, rate.
  if (!QStandardPaths::findExecutable("script").isEmpty()) {
    QStringList words = {TOVI_CLI_PATH};
    // Every argument is single-quoted for the shell that script runs; none of them holds a quote.
    for (const QString& arg : common) words << ("'" + arg + "'");
    QProcess terminal;
    // For script, -q runs quietly, -e passes on the command's exit status, -c gives the command,
    // and /dev/null discards the typescript.
    terminal.start("script", {"-qec", words.join(' '), "/dev/null"});
    ASSERT_TRUE(terminal.waitForFinished(60000));
    const std::string shown = terminal.readAllStandardOutput().toStdString();
    // The bar is redrawn after a '\r': 24 marks for 3 of 3 chapters, then the count of failures.
    EXPECT_NE(shown.find("\r[########################] 3/3 章  失败 1"), std::string::npos)
        << shown;
    // On a terminal the text progress lines are not written at all.
    EXPECT_EQ(shown.find("当前进度："), std::string::npos) << shown;
  }
}

// A source-1 book of three chapters on `site`, its cover at /cover.png.
void ServeBook(LoopbackSite& site) {
  // The cover link goes into og:image. Chapter names hold angle brackets, which the EPUB must keep
  // as text.
  std::string page = "<meta property=\"og:image\" content=\"" + site.Url("/cover.png") + "\"/>\n";
  for (int k = 1; k <= 3; ++k) {
    const std::string path = "/book/1/" + std::to_string(k) + ".html";
    page += "<dd><a href =\"" + path + "\">第" + std::to_string(k) + "章 <" + std::to_string(k) +
            "></a></dd>\n";
    site.Serve(path, "<div id=\"chaptercontent\" class=\"Readarea ReadAjax_content\">正文" +
                         std::to_string(k) + "\r\n\t\t<p class=\"readinline\">");
  }
  site.Serve("/book/1/", page);
  site.Serve("/cover.png", testsupport::kOnePixelPng, "image/png");
}

// How many chapter pages were asked for since the last count.
int ChapterRequests(LoopbackSite& site) {
  int count = 0;
  // Only targets ending in .html are counted, so neither the book page nor the cover counts. The
  // log is cleared so each call counts from the last.
  for (const auto& request : site.Requests()) count += request.target.ends_with(".html");
  site.ClearRequests();
  return count;
}

// Reruns keep the chapters an earlier run left unless --fresh; --format
// epub (or the settings' 格式) makes the book an EPUB with the text book's
// chapter names and the cover of the book's details.
TEST(CliDownload, FreshRefetchesAndFormatEpubMakesAnEpub) {
  LoopbackSite site(LoopbackSite::Scheme::kHttps);
  ServeBook(site);
  QTemporaryDir dir;
  const QString settings = dir.filePath("data.ini");
  const QStringList common = {"--settings", settings,
                              "--cacert",   Q(testsupport::GetTestCertificates().caFile),
                              "--host",     Q("1=" + site.Host()),
                              "--json",     "download",
                              "1",          Q(site.Url("/book/1/")),
                              "--name",     "书",
                              "--author",   "作者",
                              "--dir",      dir.path()};

  // First run: every chapter is fetched.
  EXPECT_EQ(RunCli(common + QStringList{"--no-merge"}).exitCode, 0);
  EXPECT_EQ(ChapterRequests(site), 3);
  // A rerun finds the chapter files the first run left and fetches none, with no failures.
  const RunResult kept = RunCli(common + QStringList{"--no-merge"});
  EXPECT_EQ(kept.exitCode, 0);
  EXPECT_EQ(ChapterRequests(site), 0) << "every chapter was kept";
  EXPECT_NE(kept.out.find("\"failed\": []"), std::string::npos) << kept.out;
  EXPECT_EQ(RunCli(common + QStringList{"--no-merge", "--fresh"}).exitCode, 0);
  EXPECT_EQ(ChapterRequests(site), 3) << "--fresh fetches every chapter";

  // The EPUB run fetches no chapters either; it builds the book from the files kept so far.
  const RunResult epub = RunCli(common + QStringList{"--format", "epub"});
  EXPECT_EQ(epub.exitCode, 0) << epub.err;
  EXPECT_EQ(ChapterRequests(site), 0);
  const std::string book = dir.filePath("书  作者.epub").toStdString();
  EXPECT_TRUE(epub.out.starts_with("{\"book\": \"" + book + "\", \"chapters\": 3, \"failed\": []"))
      << epub.out;
  // The EPUB's chapter titles match the text book's, angle brackets included.
  EXPECT_EQ(testsupport::EpubContents(book),
            (std::vector<std::string>{"第1章 <1>", "第2章 <2>", "第3章 <3>"}));
  std::map<std::string, std::string> files = testsupport::ReadZipByName(book);
  // The cover is the PNG served at /cover.png, byte for byte.
  EXPECT_EQ(files["EPUB/images/cover.png"], testsupport::kOnePixelPng);
  // The second chapter's page holds a single paragraph with its text.
  EXPECT_EQ(testsupport::XmlValues(files["EPUB/text/c00002.xhtml"], "p"),
            std::vector<std::string>{"正文2"});
  // The settings file, made on the first run as on a first start, the
  // shelf beside it, and the book.
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files),
            QStringList({"data.ini", "library.db", "书  作者.epub"}));

  // Without --format, the settings file chooses; --format still wins.
  ASSERT_TRUE(storage::WriteIniValue(settings.toStdString(), config::kSettingsFormat, "下载",
                                     "格式", "EPUB"));
  // The EPUB is removed first, so finding it afterwards shows that this run made it.
  ASSERT_TRUE(QFile::remove(Q(book)));
  const RunResult chosen = RunCli(common);
  EXPECT_NE(chosen.out.find("书  作者.epub"), std::string::npos) << chosen.out;
  EXPECT_TRUE(QFileInfo::exists(Q(book)));
  // --format txt overrides the settings file.
  const RunResult text = RunCli(common + QStringList{"--format", "txt"});
  EXPECT_NE(text.out.find("书  作者.txt"), std::string::npos) << text.out;

  // An unknown format is a usage error, exit 2, and the message quotes the value.
  const RunResult wrong = RunCli(common + QStringList{"--format", "pdf"});
  EXPECT_EQ(wrong.exitCode, 2);
  EXPECT_TRUE(
      wrong.err.starts_with("tovi-cli: download: --format must be txt or epub, not 'pdf'\n"))
      << wrong.err;
  // --format with no value is a usage error as well.
  EXPECT_EQ(RunCli(common + QStringList{"--format"}).exitCode, 2);
}

// --convert writes the book in the other script, word by word; the chapter
// files keep the site's text. Without it, 转换 in the settings file decides.
TEST(CliDownload, ConvertWritesTheBookInTheOtherScript) {
  LoopbackSite site(LoopbackSite::Scheme::kHttps);
  // The title and text use 发 in the two words 头发 and 发展, whose traditional forms differ, so the
  // conversion must go word by word.
  site.Serve("/book/1/", "<dd><a href =\"/book/1/1.html\">第一章 头发</a></dd>\n");
  site.Serve("/book/1/1.html",
             "<div id=\"chaptercontent\" class=\"Readarea ReadAjax_content\">他的头发<br />"
             "发展\r\n\t\t<p class=\"readinline\">");
  QTemporaryDir dir;
  const QString settings = dir.filePath("data.ini");
  const QStringList common = {"--settings",
                              settings,
                              "--cacert",
                              Q(testsupport::GetTestCertificates().caFile),
                              "--host",
                              Q("1=" + site.Host()),
                              "download",
                              "1",
                              Q(site.Url("/book/1/")),
                              "--name",
                              "书",
                              "--author",
                              "作者",
                              "--dir",
                              dir.path()};
  const std::string book = dir.filePath("书  作者.txt").toStdString();

  // With --no-merge the chapter file keeps the site's simplified name and text.
  EXPECT_EQ(RunCli(common + QStringList{"--convert", "s2t", "--no-merge"}).exitCode, 0);
  EXPECT_EQ(
      text::FromGbk(
          storage::ReadFileBytes(dir.filePath("【1】第一章 头发.txt").toStdString()).value_or("")),
      "他的头发\r\n发展");
  // Merged with s2t, the title and text are in traditional script, each 发 converted by its word.
  EXPECT_EQ(RunCli(common + QStringList{"--convert", "s2t"}).exitCode, 0);
  EXPECT_EQ(text::FromGbk(storage::ReadFileBytes(book).value_or("")),
            "第一章 頭髮\r\n他的頭髮\r\n發展\r\n\r\n");

  // 转换=s2t in the settings file alone gives the same book; --fresh makes it fetch again instead of
  // reusing the kept files.
  ASSERT_TRUE(storage::WriteIniValue(settings.toStdString(), config::kSettingsFormat, "下载",
                                     "转换", "s2t"));
  EXPECT_EQ(RunCli(common + QStringList{"--fresh"}).exitCode, 0);
  EXPECT_EQ(text::FromGbk(storage::ReadFileBytes(book).value_or("")),
            "第一章 頭髮\r\n他的頭髮\r\n發展\r\n\r\n");

  // Only s2t and t2s are accepted, and an empty value is refused as well.
  for (const char* wrong : {"s2tw", "none", ""}) {
    const RunResult refused = RunCli(common + QStringList{"--convert", wrong});
    EXPECT_EQ(refused.exitCode, 2) << wrong;
    EXPECT_TRUE(refused.err.starts_with("tovi-cli: download: --convert must be s2t or t2s"))
        << refused.err;
  }
}

TEST(CliHotList, RowsOfTheFivePagesAndMessagesInTheirOrder) {
  LoopbackSite hot(LoopbackSite::Scheme::kHttps);
  // Five ranking pages; page 2 is an empty HTML page with no rows in it.
  for (int p = 1; p <= 5; ++p) {
    hot.Serve("/rank/recom/datetype3/page" + std::to_string(p) + "/",
              p == 2 ? std::string("<html></html>")
                     : testsupport::ReadFixture("hot/rank_page" + std::to_string(p) + ".html"));
  }
  const QStringList common = {"--cacert", Q(testsupport::GetTestCertificates().caFile), "--host",
                              Q("hot=" + hot.Host())};
  RunResult plain = RunCli(common + QStringList{"hotlist"});
  EXPECT_EQ(plain.exitCode, 0);
  const std::vector<std::string> lines = text::Split(plain.out, "\n");
  ASSERT_EQ(lines.size(), 12u);
  // Rows come from the other four pages in page order: number, title, category and link.
  EXPECT_EQ(lines[0], "1\t星河长歌\t玄幻·东方玄幻\thttps://hot.invalid/book/1001/");
  EXPECT_EQ(lines[4], "5\t云梦谣\t奇幻·史诗奇幻\thttps://hot.invalid/book/1008/");
  // Page two's failure is a single message on stderr, and the exit status stays 0.
  EXPECT_EQ(plain.err, "信息: 数据获取失败!\n");

  RunResult json = RunCli(common + QStringList{"--json", "hotlist"});
  EXPECT_EQ(json.exitCode, 0);
  EXPECT_TRUE(json.out.starts_with(
      "{\"rows\": [[1, \"星河长歌\", \"玄幻·东方玄幻\", \"https://hot.invalid/book/1001/\"], "))
      << json.out;
  // In JSON that message carries the stop icon.
  EXPECT_TRUE(
      json.out.ends_with("\"messages\": [{\"text\": \"数据获取失败!\", \"title\": \"信息：\", "
                         "\"icon\": \"stop\"}]}\n"))
      << json.out;
}

TEST(CliHosts, ListsEveryKeyItsHostAndWhetherItIsSet) {
  QTemporaryDir dir;
  const std::string settings = dir.filePath("data.ini").toStdString();
  ASSERT_TRUE(storage::WriteFileAtomically(
      settings, "[主机]\n书源二=books.example.org\n书源四=http://books.example.org\n"));
  // A --host value counts as set for this run without being written to the file.
  const QStringList common = {"--settings", Q(settings), "--host", "5=127.0.0.1:8005"};
  RunResult plain = RunCli(common + QStringList{"hosts"});
  EXPECT_EQ(plain.exitCode, 0);
  // Each key, its host and a state: default when unset, set when it is in the file or given with
  // --host, invalid when the value is a link.
  EXPECT_EQ(plain.out,
            "书源一\tsource1.invalid\tdefault\n书源二\tbooks.example.org\tset\n"
            "书源三\tsource3.invalid\tdefault\n书源四\thttp://books.example.org\tinvalid\n"
            "书源五\t127.0.0.1:8005\tset\n书源六\tsource6.invalid\tdefault\n"
            "书源七\tsource7.invalid\tdefault\n书源八\tsource8.invalid\tdefault\n"
            "书源九\tsource9.invalid\tdefault\n书源十\tsource10.invalid\tdefault\n"
            "热门榜\twww.qidian.com\tdefault\n");
  RunResult json = RunCli(common + QStringList{"--json", "hosts"});
  EXPECT_TRUE(json.out.starts_with(
      "{\"hosts\": [{\"key\": \"书源一\", \"host\": \"source1.invalid\", \"set\": false, "
      "\"valid\": true}, {\"key\": \"书源二\", \"host\": \"books.example.org\", \"set\": true, "
      "\"valid\": true}, "))
      << json.out;
  // A value that is set but unusable gives set true and valid false.
  EXPECT_NE(
      json.out.find("\"host\": \"http://books.example.org\", \"set\": true, \"valid\": false}"),
      std::string::npos)
      << json.out;
  EXPECT_TRUE(
      json.out.ends_with("{\"key\": \"热门榜\", \"host\": \"www.qidian.com\", \"set\": false, "
                         "\"valid\": true}]}\n"))
      << json.out;
}

// A file written in an editor stays as it was written: UTF-8, its own line
// breaks, its other lines untouched.
TEST(CliHosts, SetWritesTheKeyIntoTheFileInItsEncoding) {
  QTemporaryDir dir;
  const std::string settings = dir.filePath("data.ini").toStdString();
  // A comment line, an empty line and a second section surround the host key, and none of them may
  // change.
  ASSERT_TRUE(storage::WriteFileAtomically(
      settings, "# 我的书源\n[主机]\n书源一=books.example.org\n\n[皮肤]\n当前皮肤=4\n"));
  // Each set prints key, host and the absolute path of the file it wrote.
  const std::string shownPath = QFileInfo(Q(settings)).absoluteFilePath().toStdString();
  // Keys are given by number, by name and as "hot". 热门榜 is set twice to check that a key already
  // in the file is updated in place.
  struct Case {
    QString key, host;
    std::string settingsKey;
  } cases[] = {{"3", "books-3.example.org", "书源三"},
               {"书源八", "192.168.1.20:8443", "书源八"},
               {"hot", "ranking.example.org", "热门榜"},
               {"10", "localhost:65535", "书源十"},
               {"热门榜", "127.0.0.1", "热门榜"}};
  for (const Case& c : cases) {
    RunResult set = RunCli({"--settings", Q(settings), "hosts", "set", c.key, c.host});
    EXPECT_EQ(set.exitCode, 0) << set.err;
    EXPECT_EQ(set.out, c.settingsKey + "\t" + c.host.toStdString() + "\t" + shownPath + "\n");
  }
  // New keys are added at the end of the 主机 section, before its empty line, in the order first
  // set. The second 热门榜 value replaced the first where it stood.
  EXPECT_EQ(storage::ReadFileBytes(settings),
            "# 我的书源\n[主机]\n书源一=books.example.org\n书源三=books-3.example.org\n"
            "书源八=192.168.1.20:8443\n热门榜=127.0.0.1\n书源十=localhost:65535\n\n[皮肤]\n"
            "当前皮肤=4\n");
  // The same set in JSON: key, host and settings path.
  RunResult json =
      RunCli({"--json", "--settings", Q(settings), "hosts", "set", "书源三", "b.example.org"});
  EXPECT_EQ(json.out, "{\"key\": \"书源三\", \"host\": \"b.example.org\", \"settings\": \"" +
                          shownPath + "\"}\n");
  // Listing afterwards shows the new value as set.
  RunResult listed = RunCli({"--settings", Q(settings), "hosts"});
  EXPECT_NE(listed.out.find("书源三\tb.example.org\tset\n"), std::string::npos) << listed.out;
}

// Wrong keys and hosts are refused, saying what is wrong, the command's
// help below; the file stays as it was.
TEST(CliHosts, SetRefusesWhatIsNoKeyOrHost) {
  QTemporaryDir dir;
  const std::string settings = dir.filePath("data.ini").toStdString();
  const std::string before = "[主机]\n书源一=books.example.org\n";
  ASSERT_TRUE(storage::WriteFileAtomically(settings, before));
  struct Case {
    QStringList args;
    std::string says;
  } cases[] = {
      {{"set", "0", "a.example"}, "unknown key '0'"},
      {{"set", "11", "a.example"}, "unknown key '11'"},
      {{"set", "书源十一", "a.example"}, "unknown key '书源十一'"},
      {{"set", "HOT", "a.example"}, "unknown key 'HOT'"},
      {{"set", "3", "https://books.example.org/"}, "is a link, not a host"},
      {{"set", "3", "books example.org"}, "holds ' ', which no host name has"},
      {{"set", "3", "书源.example.org"}, "holds '书', which no host name has"},
      {{"set", "3", "books_1.example.org"}, "holds '_'"},
      {{"set", "3", "books..example.org"}, "an empty part between dots"},
      {{"set", "3", "books.example.org."}, "an empty part between dots"},
      {{"set", "3", "-books.example.org"}, "starts or ends with a hyphen"},
      {{"set", "3", "books.example.org:0"}, "must be a number from 1 to 65535"},
      {{"set", "3", "books.example.org:65536"}, "must be a number from 1 to 65535"},
      {{"set", "3", "books.example.org:"}, "must be a number from 1 to 65535"},
      {{"set", "3", ":8080"}, "a port but no host"},
      {{"set", "3", "256.1.1.1"}, "is no IPv4 address"},
      {{"set", "3", "1.2.3"}, "is no IPv4 address"},
      {{"set", "3", "[::1]:8080"}, "looks like an IPv6 address"},
      {{"set", "3", "fe80::1"}, "looks like an IPv6 address"},
      {{"set", "3", ""}, "the host is empty"},
      {{"set", "3"}, "set needs KEY and HOST[:PORT]"},
      {{"remove", "3"}, "unknown subcommand 'remove'"},
  };
  // Each refusal exits 2, names the fault and is followed by the hosts usage.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.join(' ').toStdString());
    RunResult r = RunCli(QStringList{"--settings", Q(settings), "hosts"} + c.args);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_TRUE(r.err.starts_with("tovi-cli: hosts: ")) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("usage: tovi-cli hosts"), std::string::npos) << r.err;
  }
  // None of the refused commands changed a byte of the file.
  EXPECT_EQ(storage::ReadFileBytes(settings), before);
}

// Every command explains itself, its options each with an example, and an
// error names what was wrong with the command's help below it.
// What --settings may name: a file is read and kept as it is (a link is
// followed, lines the command does not change keep their bytes); a missing
// one is made as on a first start, and tovi-cli says so; anything that
// cannot be read as a file stops the command with exit status 1.
TEST(CliSettings, WhatTheSettingsOptionMayName) {
  QTemporaryDir dir;
  const std::string file = dir.filePath("data.ini").toStdString();
  // CR LF line breaks and a byte that is not UTF-8 in a comment line.
  const std::string bytes = "; 注释 \xFF\r\n[主机]\r\n书源一=a.example.org\r\n";
  ASSERT_TRUE(storage::WriteFileAtomically(file, bytes));
  RunResult set = RunCli({"--settings", Q(file), "hosts", "set", "2", "b.example.org"});
  EXPECT_EQ(set.exitCode, 0) << set.err;
  // The new key follows with the file's own CR LF, and every earlier byte is kept.
  EXPECT_EQ(storage::ReadFileBytes(file), bytes + "书源二=b.example.org\r\n");

  // A link is followed: the file it names is written, the link stays.
  const std::string link = dir.filePath("link.ini").toStdString();
  ASSERT_EQ(::symlink(file.c_str(), link.c_str()), 0);
  set = RunCli({"--settings", Q(link), "hosts", "set", "3", "c.example.org"});
  EXPECT_EQ(set.exitCode, 0) << set.err;
  // After the write the link still points at the same file.
  EXPECT_EQ(QFileInfo(Q(link)).symLinkTarget(), Q(file));
  EXPECT_NE(storage::ReadFileBytes(file)->find("书源三=c.example.org"), std::string::npos);

  const std::string made = dir.filePath("new/data.ini").toStdString();
  // The folder exists but the file does not.
  ASSERT_TRUE(QDir().mkpath(dir.filePath("new")));
  RunResult first = RunCli({"--settings", Q(made), "hosts"});
  EXPECT_EQ(first.exitCode, 0) << first.err;
  // First use makes the file with default contents and says so on stderr.
  EXPECT_NE(first.err.find("made the settings file " + made), std::string::npos) << first.err;
  EXPECT_NE(storage::ReadFileBytes(made).value_or("").find("当前皮肤"), std::string::npos);
  RunResult again = RunCli({"--settings", Q(made), "hosts"});
  // A second use finds the file and says nothing.
  EXPECT_EQ(again.err, "");

  const std::string fifo = dir.filePath("fifo.ini").toStdString();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // A folder, a FIFO and a path in folders that do not exist each stop the command with exit 1,
  // naming the path and the reason.
  struct Refused {
    std::string path;
    std::string reason;
  } refused[] = {{dir.path().toStdString(), "it is a folder"},
                 {fifo, "it is not a regular file"},
                 {dir.filePath("no/such/folder/data.ini").toStdString(), "cannot write"}};
  for (const Refused& r : refused) {
    RunResult run = RunCli({"--settings", Q(r.path), "hosts", "set", "2", "x.example.org"});
    EXPECT_EQ(run.exitCode, 1) << r.path;
    EXPECT_NE(run.err.find(r.path), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(r.reason), std::string::npos) << run.err;
  }
  if (::geteuid() != 0) {  // the superuser reads every file
    const std::string closed = dir.filePath("closed.ini").toStdString();
    ASSERT_TRUE(storage::WriteFileAtomically(closed, "[主机]\n"));
    ::chmod(closed.c_str(), 0);
    EXPECT_EQ(RunCli({"--settings", Q(closed), "hosts"}).exitCode, 1);
  }
}

// A name that is not UTF-8 is refused before anything is written: the
// printed path, the JSON and the file on disk could not agree on it.
TEST(CliUsage, ArgumentsThatAreNotUtf8AreRefused) {
  QTemporaryDir dir;
  QProcess process;
  // $0 is the binary and $1 the folder. printf makes the name 'a', byte 0xFF, 'b', and the byte
  // 0xFF never occurs in UTF-8.
  process.start("/bin/sh",
                {"-c",
                 "exec \"$0\" --json download 1 http://127.0.0.1:1/ --name \"$(printf 'a\\377b')\" "
                 "--author b --dir \"$1\"",
                 TOVI_CLI_PATH, dir.path()});
  ASSERT_TRUE(process.waitForFinished(60000));
  EXPECT_EQ(process.exitCode(), 2);
  // Counted after the program name, --name's value is argument 6.
  EXPECT_NE(process.readAllStandardError().indexOf("argument 6 is not valid UTF-8"), -1);
  // Nothing was written to the download folder.
  EXPECT_TRUE(QDir(dir.path()).isEmpty());
}

TEST(CliUsage, EachCommandHasItsHelp) {
  // Each command's --help exits 0, starts with its usage and holds an example.
  for (const char* command : {"fetch", "search", "chapters", "chapter", "details", "download",
                              "hotlist", "hosts", "sources"}) {
    RunResult help = RunCli({command, "--help"});
    EXPECT_EQ(help.exitCode, 0) << command;
    EXPECT_TRUE(help.out.starts_with(std::string("usage: tovi-cli ") + command)) << help.out;
    EXPECT_NE(help.out.find("example"), std::string::npos) << command;
  }
  // Source 12 is outside 1 to 10, so it is a usage error: the message, an empty line, then the
  // command's usage.
  RunResult wrong = RunCli({"search", "12", "x"});
  EXPECT_EQ(wrong.exitCode, 2);
  EXPECT_TRUE(wrong.err.starts_with(
      "tovi-cli: search: SOURCE must be a source number from 1 to 10, the key of a rule source "
      "(tovi-cli sources lists them), or all, not '12'\n\n"
      "usage: tovi-cli search SOURCE QUERY"))
      << wrong.err;
  RunResult general = RunCli({"--help"});
  EXPECT_NE(general.out.find("tovi-cli COMMAND --help"), std::string::npos);
  // The help and the usage come from the table that parses the options.
  RunResult download = RunCli({"download", "--help"});
  // Each of download's options appears on its own line, indented two spaces.
  for (const char* option : {"--name NAME", "--author AUTHOR", "--threads N", "--dir FOLDER",
                             "--format txt|epub", "--fresh", "--merge", "--no-merge"}) {
    EXPECT_NE(download.out.find(std::string("\n  ") + option), std::string::npos) << option;
  }
  // The general help lists every command with its arguments.
  for (const char* line : {"\n  fetch URL [--winhttp]", "\n  hosts set KEY HOST[:PORT]",
                           "\n  download SOURCE BOOKLINK --name NAME --author AUTHOR"}) {
    EXPECT_NE(general.out.find(line), std::string::npos) << line;
  }
  // An option that needs a value but has none is refused with the value's name.
  RunResult noValue = RunCli({"download", "1", "http://x/", "--name", "a", "--threads"});
  EXPECT_EQ(noValue.exitCode, 2);
  EXPECT_TRUE(noValue.err.starts_with("tovi-cli: download: --threads needs a value (N)\n"))
      << noValue.err;
}

TEST(CliUsage, ExitStatuses) {
  // Exit 2 for usage errors: unknown options or commands, keys or ports out of range, missing or
  // extra arguments. Exit 1 when valid arguments fail at run time, such as a missing CA file or an
  // unreachable host. Exit 0 for help, even with a settings path that could not be made.
  struct Case {
    QStringList args;
    int exitCode;
  } cases[] = {
      {{}, 2},
      {{"--json"}, 2},
      {{"--bogus", "fetch", "http://x"}, 2},
      {{"--host", "0=example.com", "fetch", "http://x"}, 2},
      {{"--host", "11=example.com", "fetch", "http://x"}, 2},
      {{"--host", "hot=exa mple.com", "fetch", "http://x"}, 2},
      {{"--host", "3=example.com:99999", "fetch", "http://x"}, 2},
      {{"--settings"}, 2},
      {{"fetch"}, 2},
      {{"fetch", "http://a", "http://b"}, 2},
      {{"frobnicate"}, 2},
      {{"--cacert", "/no/such/file.pem", "fetch", "http://127.0.0.1:1/"}, 1},
      {{"--host", "10=127.0.0.1:1", "--host", "hot=localhost", "fetch", "http://127.0.0.1:1/"}, 1},
      {{"search", "11", "x"}, 2},
      {{"search", "2"}, 2},
      {{"search", "all"}, 2},
      {{"search", "All", "x"}, 2},
      {{"chapters", "1"}, 2},
      {{"chapter", "0", "http://x/"}, 2},
      {{"chapter", "1", "http://x/", "--bogus"}, 2},
      {{"details", "1", "http://x/", "--name"}, 2},
      {{"download", "1", "http://x/", "--name", "a"}, 2},
      {{"download", "1", "http://x/", "--name", "a", "--author", "b", "--threads", "0"}, 2},
      {{"hotlist", "extra"}, 2},
      {{"search", "--help"}, 0},
      {{"--help"}, 0},
      {{"--json", "--help"}, 0},
      {{"--settings", "/no/such/data.ini", "-h"}, 0},
      {{"--json", "hosts", "--help"}, 0},
      {{"frobnicate", "--help"}, 2},
  };
  for (const Case& c : cases) {
    RunResult r = RunCli(c.args);
    EXPECT_EQ(r.exitCode, c.exitCode) << c.args.join(' ').toStdString();
    // Every usage error carries the program's prefix on stderr.
    if (c.exitCode == 2) {
      EXPECT_NE(r.err.find("tovi-cli:"), std::string::npos);
    }
  }
}

}  // namespace
