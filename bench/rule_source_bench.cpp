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
//   rule_source_bench [chapters] [delay-ms]   (defaults 1000, 100; 0
//   chapters: the extraction alone)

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
  Report("rule source", list.size(), Time([&] {
           const web::HtmlPage page(list);
           std::vector<sources::ChapterRow> rows;
           sources::AppendRuleChapterRows(rule, page, bookLink, rows);
           return rows.size();
         }));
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
           return sources::JoinRuleText(rule, lines).value_or("").size();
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

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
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
