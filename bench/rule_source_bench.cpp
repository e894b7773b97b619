// A rule source against the built-in adapter of the same page shape
// (source 1's: a <dl> of <dd><a> chapters, the text in #chaptercontent).
//
// 1. Extraction, in process, on pages of about 1 MB: a chapter list page
//    (every chapter's name and absolute link) and a chapter page (its
//    text); time per page (best of several runs), MB/s and the growth of
//    the peak resident memory while each reader runs.
// 2. The same book downloaded by tovi-cli through source 1 and through a
//    rule source describing it, over HTTPS with delayed answers: wall time
//    of each (the median of three runs, taken in turns) and their ratio.
//
// 3. With `chains`: next chains as a hostile or broken site makes them, read
//    by tovi-cli: a chapter list over 100 pages of 2.2 MB (about 50,000
//    rows each), one chapter in 20 parts of 15 MB, and a download of 8 such
//    chapters on 8 threads under a 4 GB address-space limit (unbounded, it
//    would want some 8 GB). For each: the
//    peak resident memory, the time, the exit status and what came out.
//    Another tovi-cli (an earlier build, say) may be named to compare.
//
// 4. With `selectors`: selectors that cost the square of a list, unbounded:
//    ":nth-child(2)" over lists of 20,000 and 60,000 rows, a row field in
//    XPath that reads the whole page for each of 20,000 rows, and a
//    backtracking "remove" pattern over a chapter of 1000 lines; the time of
//    each and what it found (in process; it builds against earlier sources
//    too, to compare).
//
//   rule_source_bench [chapters] [delay-ms]   (defaults 1000, 100; 0
//   chapters: the extraction alone)
//   rule_source_bench chains [tovi-cli]
//   rule_source_bench selectors

#include <sys/resource.h>

#include <QDir>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "run_program.h"
#include "sources/book_pages.h"
#include "sources/rule_pages.h"
#include "sources/rule_source.h"
#include "storage/file_io.h"
#include "support/loopback_site.h"
#include "text/text_ops.h"
#include "web/html_selector.h"
#include "web/page_fetcher.h"

namespace {

constexpr int kRuns = 9;
constexpr std::size_t kPageBytes = 1024 * 1024;

const char* const kRule = R"json({
  "key": "bench", "name": "同形书站", "host": "bench.invalid", "scheme": "https",
  "charset": "utf-8",
  "search": {"path": "/s?q={query}", "rows": "dd", "name": "a", "author": "a", "link": "a@href"},
  "chapters": {"rows": "div.listmain dd", "name": "a", "link": "a@href"},
  "text": {"content": "#chaptercontent"}
})json";

std::string ListPage(std::size_t bytes) {
  std::string page =
      "<!DOCTYPE html>\n<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; "
      "charset=utf-8\" /><title>书</title></head><body>\n<div class=\"listmain\">\n<dl>\n"
      "<dt>《书》正文</dt>\n";
  for (int k = 1; page.size() < bytes; ++k) {
    page += "<dd><a href =\"/book/1001/" + std::to_string(k) + ".html\">第" + std::to_string(k) +
            "章 星河长歌少年离乡</a></dd>\n";
  }
  return page + "</dl>\n</div>\n</body>\n</html>\n";
}

std::string ChapterPage(std::size_t bytes) {
  std::string text = "第1章正文<br />";
  while (text.size() < bytes) text += "星河长歌，少年离乡，随星河远行。<br />\n";
  return "<html><body><div id=\"chaptercontent\" class=\"Readarea ReadAjax_content\">" + text +
         "\r\n\t\t<p class=\"readinline\">下一章</p></div></body></html>";
}

long PeakKb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

struct Timing {
  double bestSeconds = 1e9;
  long peakGrowthKb = 0;
  std::size_t found = 0;  // rows or bytes of text, to check both agree
};

template <typename Read>
Timing Time(Read read) {
  Timing timing;
  const long before = PeakKb();
  for (int run = 0; run < kRuns; ++run) {
    const auto start = std::chrono::steady_clock::now();
    timing.found = read();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    timing.bestSeconds = std::min(timing.bestSeconds, took.count());
  }
  timing.peakGrowthKb = PeakKb() - before;
  return timing;
}

// Earlier sources give the text itself.
[[maybe_unused]] std::size_t SizeOf(const std::string& text) {
  return text.size();
}
std::size_t SizeOf(const std::optional<std::string>& text) {
  return text ? text->size() : 0;
}

void Report(const char* what, std::size_t pageBytes, const Timing& t) {
  std::printf("  %-28s %7.2f ms/page  %7.1f MB/s  peak +%.1f MB  (%zu found)\n", what,
              t.bestSeconds * 1000, pageBytes / t.bestSeconds / 1e6, t.peakGrowthKb / 1024.0,
              t.found);
}

void Extraction(const sources::RuleSource& rule) {
  web::PageFetcher fetcher(web::NetworkSettings{});
  const sources::SourceHosts hosts = sources::SourceHosts::Defaults();
  const sources::SiteContext site{fetcher, hosts};
  const std::string list = ListPage(kPageBytes);
  const std::string chapter = ChapterPage(kPageBytes);
  const std::string bookLink = "https://books.example.org/book/1001/";

  std::printf("Extraction, best of %d runs\n", kRuns);
  std::printf(" chapter list page of %.2f MB\n", list.size() / 1e6);
  // The rule first: its peak is not hidden by the built-in's.
  unsigned long work = 0;
  Report("rule source", list.size(), Time([&] {
           const web::HtmlPage page(list);
           std::vector<sources::ChapterRow> rows;
           sources::AppendRuleChapterRows(rule, page, bookLink, rows);
           work = page.work();
           return rows.size();
         }));
  std::printf("  %-28s %lu steps (bound: %lu)\n", "(the rule's selector work)", work,
              web::kPageWorkLimit);
  {
    // The same rows and fields in XPath, each row's fields evaluated by
    // libxml2.
    std::string error;
    const std::optional<sources::RuleSource> xpath = sources::ReadRuleSource(
        text::ReplaceAll(
            text::ReplaceAll(kRule, "\"name\": \"a\", \"link\": \"a@href\"}",
                             "\"name\": \"xpath:./a\", \"link\": \"xpath:./a/@href\"}"),
            "div.listmain dd", "xpath://div[@class='listmain']/dl/dd[a]"),
        error);
    const web::HtmlPage page(list);
    std::vector<sources::ChapterRow> rows;
    if (xpath) sources::AppendRuleChapterRows(*xpath, page, bookLink, rows);
    std::printf("  %-28s %lu steps for %zu rows%s\n", "(the same in XPath)", page.work(),
                rows.size(), xpath ? "" : error.c_str());
  }
  Report("built-in source 1", list.size(),
         Time([&] { return sources::ReadChapterListPage(site, 1, bookLink, list).rows.size(); }));
  Report("(the HTML parse alone)", list.size(), Time([&] {
           const web::HtmlPage page(list);
           return std::size_t{page.Root().node ? 1u : 0u};
         }));
  std::printf(" chapter page of %.2f MB\n", chapter.size() / 1e6);
  Report("rule source", chapter.size(), Time([&] {
           const web::HtmlPage page(chapter);
           std::vector<std::string> lines;
           sources::AppendRuleTextLines(rule, page, lines);
           return SizeOf(sources::JoinRuleText(rule, lines));
         }));
  Report("built-in source 1", chapter.size(),
         Time([&] { return sources::CutChapterText(1, chapter, false).text.size(); }));
  Report("(the HTML parse alone)", chapter.size(), Time([&] {
           const web::HtmlPage page(chapter);
           return std::size_t{page.Root().node ? 1u : 0u};
         }));
}

struct Book {
  testsupport::LoopbackSite site{testsupport::LoopbackSite::Scheme::kHttps};

  Book(int chapters, int delayMs) {
    std::string list = "<div class=\"listmain\"><dl>\n";
    for (int k = 1; k <= chapters; ++k) {
      const std::string path = "/c/" + std::to_string(k) + ".html";
      list += "<dd><a href =\"" + path + "\">第" + std::to_string(k) + "章</a></dd>\n";
      testsupport::Route route;
      route.body = ChapterPage(20000);
      route.delay = std::chrono::milliseconds(delayMs);
      site.Serve(path, route);
    }
    site.Serve("/book/", list + "</dl></div>");
  }

  bench::ProgramRun Download(const std::string& folder, const std::string& source) {
    QDir(QString::fromStdString(folder)).removeRecursively();
    QDir().mkpath(QString::fromStdString(folder));
    return bench::RunProgram({TOVI_CLI_PATH, "--settings", settings, "--cacert",
                              testsupport::GetTestCertificates().caFile, "--host",
                              source + "=" + site.Host(), "download", source, site.Url("/book/"),
                              "--name", "书", "--author", "作者", "--dir", folder},
                             "/dev/null", true);
  }
  std::string settings;
};

// Pages whose every next link leads one folder deeper ("p/"): one body
// serves a chain as long as the reader follows it.
const char* const kChainRule = R"json({
  "key": "chain", "name": "长链", "host": "chain.invalid", "scheme": "http", "charset": "utf-8",
  "search": {"path": "/s?q={query}", "rows": "dd", "name": "a", "author": "a", "link": "a@href"},
  "chapters": {"rows": "div.listmain dd", "name": "a", "link": "a@href", "next": "a.next@href"},
  "text": {"content": "#chaptercontent", "next": "a.next@href"}
})json";

int Chains(const std::string& cli) {
  QTemporaryDir dir;
  QDir(dir.path()).mkpath("sources");
  if (!storage::WriteFileAtomically(dir.filePath("sources/chain.json").toStdString(), kChainRule)) {
    std::fprintf(stderr, "rule_source_bench: cannot write the rule file\n");
    return 1;
  }
  const std::string settings = dir.filePath("data.ini").toStdString();
  testsupport::LoopbackSite site;
  const std::string next = "<a class=\"next\" href=\"p/\">下一页</a>";
  site.Serve("/list/*", ListPage(2200 * 1000) + next);
  site.Serve("/text/*", ChapterPage(15 * 1000 * 1000) + next);
  std::string book = "<div class=\"listmain\"><dl>";
  for (int k = 1; k <= 8; ++k) {
    book +=
        "<dd><a href=\"/text/" + std::to_string(k) + "/\">第" + std::to_string(k) + "章</a></dd>";
  }
  site.Serve("/book/", book + "</dl></div>");
  const std::string out = dir.filePath("out").toStdString();
  const auto run = [&](const char* what, std::vector<std::string> args,
                       std::vector<std::string> argv = {}) {
    argv.insert(argv.end(), {cli, "--settings", settings, "--host", "chain=" + site.Host()});
    argv.insert(argv.end(), args.begin(), args.end());
    const bench::ProgramRun ran = bench::RunProgram(argv, out, true);
    const std::string printed = storage::ReadFileBytes(out).value_or("");
    std::printf("  %-34s peak %7.1f MB  %6.1f s  exit %3d  %9zu bytes out, %7zu lines\n", what,
                ran.peakKb / 1024.0, ran.seconds, ran.status, printed.size(),
                static_cast<std::size_t>(std::count(printed.begin(), printed.end(), '\n')));
    std::fflush(stdout);
  };
  std::printf("Chains through %s\n", cli.c_str());
  run("list: 100 pages of 2.2 MB", {"chapters", "chain", site.Url("/list/")});
  run("chapter: 20 parts of 15 MB", {"chapter", "chain", site.Url("/text/1/")});
  // Eight of those chapters at once, as a process that may not map more
  // than 4 GB.
  run("download: 8 such chapters, 8 threads",
      {"download", "chain", site.Url("/book/"), "--name", "链", "--author", "作者", "--threads",
       "8", "--dir", dir.filePath("books").toStdString(), "--no-merge"},
      {"prlimit", "--as=4294967296", "--"});
  return 0;
}

int Selectors() {
  const auto timed = [](const char* what, auto run) {
    const auto start = std::chrono::steady_clock::now();
    const std::size_t found = run();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    std::printf("  %-46s %8.3f s  (%zu found)\n", what, took.count(), found);
    std::fflush(stdout);
  };
  const auto compiled = [](const char* text) {
    std::string error;
    return web::Selector::Compile(text, error).value();
  };
  const auto list = [](int rows) {
    std::string page = "<dl id=\"list\">";
    for (int k = 1; k <= rows; ++k) {
      page += "<dd><a href=\"/book/1/" + std::to_string(k) + ".html\">第" + std::to_string(k) +
              "章</a></dd>";
    }
    return page + "</dl>";
  };
  std::printf("Selectors over long lists\n");
  for (const int rows : {20000, 60000}) {
    const std::string page = list(rows);
    const std::string what = "#list dd:nth-child(2), " + std::to_string(rows) + " rows";
    timed(what.c_str(), [&] {
      const web::HtmlPage html(page);
      return html.Values(compiled("#list dd:nth-child(2) a@href")).size();
    });
  }
  const std::string page = list(20000);
  timed("row field xpath://a, 20000 rows", [&] {
    const web::HtmlPage html(page);
    const web::Selector field = compiled("xpath://a");
    std::size_t found = 0;
    for (const web::HtmlNode row : html.Select(compiled("dd"))) {
      found += !html.Value(field, row).empty();
    }
    return found;
  });
  std::string error;
  std::optional<sources::RuleSource> rule = sources::ReadRuleSource(kRule, error);
  rule->text.remove = {"^(\\w+\\s?)*$"};
  const std::vector<std::string> lines(1000,
                                       "a quite ordinary line of words that ends in a full stop.");
  timed("backtracking remove pattern, 1000 lines",
        [&] { return SizeOf(sources::JoinRuleText(*rule, lines)); });
  return 0;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "chains")
    return Chains(argc > 2 ? argv[2] : TOVI_CLI_PATH);
  if (argc > 1 && std::string(argv[1]) == "selectors") return Selectors();
  const int chapters = argc > 1 ? std::atoi(argv[1]) : 1000;
  const int delayMs = argc > 2 ? std::atoi(argv[2]) : 100;
  std::string error;
  const std::optional<sources::RuleSource> rule = sources::ReadRuleSource(kRule, error);
  if (!rule) {
    std::fprintf(stderr, "rule_source_bench: %s\n", error.c_str());
    return 1;
  }
  Extraction(*rule);
  if (chapters <= 0) return 0;

  QTemporaryDir dir;
  QDir(dir.path()).mkpath("sources");
  if (!storage::WriteFileAtomically(dir.filePath("sources/bench.json").toStdString(), kRule)) {
    std::fprintf(stderr, "rule_source_bench: cannot write the rule file\n");
    return 1;
  }
  Book book(chapters, delayMs);
  book.settings = dir.filePath("data.ini").toStdString();
  std::vector<double> builtIn, ruled;
  int failures = 0;
  for (int run = 0; run < 3; ++run) {
    const bench::ProgramRun a = book.Download(dir.filePath("a").toStdString(), "1");
    const bench::ProgramRun b = book.Download(dir.filePath("b").toStdString(), "bench");
    failures += (a.status != 0) + (b.status != 0);
    if (!QDir(dir.filePath("b")).exists(QString::fromUtf8("书  作者.txt"))) ++failures;
    builtIn.push_back(a.seconds);
    ruled.push_back(b.seconds);
  }
  std::printf("Download of %d chapters of ~20 KB over HTTPS, answers delayed %d ms, 15 threads\n",
              chapters, delayMs);
  std::printf("  built-in source 1: %.2f s   rule source: %.2f s   (median of 3)\n",
              Median(builtIn), Median(ruled));
  std::printf("  rule / built-in = %.3f%s\n", Median(ruled) / Median(builtIn),
              failures ? "   (SOME RUNS FAILED)" : "");
  return failures ? 1 : 0;
}
