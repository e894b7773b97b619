// Downloading from a busy site: a loopback site that handles at most a few
// requests at once and answers 503 to the rest (with or without a
// Retry-After), every answer delayed, fetched by `tovi-cli download` on more
// threads than the site allows. Prints the time against the ideal schedule
// (the site's limit always full), the chapters reported failed, the
// requests the site refused and the most it saw at once; and the same
// download from a site without a limit, to compare with earlier builds.
//
//   polite_bench [chapters] [delay-ms] [site-limit] [threads]
//   (defaults 600, 100, 5, 15)
//   BENCH_CLI=/path/to/tovi-cli polite_bench   measures another build

#include <QTemporaryDir>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "run_program.h"
#include "support/loopback_site.h"

namespace {

std::string ChapterPage(int k) {
  std::string text = "第" + std::to_string(k) + "章正文<br />";
  while (text.size() < 5000) text += "星河长歌，少年离乡，随星河远行。<br />";
  return "<div id=\"chaptercontent\" class=\"Readarea ReadAjax_content\">" + text +
         "\r\n\t\t<p class=\"readinline\">";
}

struct RunResult {
  bench::ProgramRun run;
  std::string out;
};

// Runs argv to its end; wall time, exit status and what it wrote on stdout.
RunResult Run(const std::vector<std::string>& argv, const std::string& outFile) {
  RunResult result{bench::RunProgram(argv, outFile), {}};
  std::ifstream in(outFile);
  std::ostringstream text;
  text << in.rdbuf();
  result.out = text.str();
  return result;
}

// The number of chapters in the "failed" list of tovi-cli's JSON; -1 when
// there is none.
int FailedCount(const std::string& json) {
  const std::size_t at = json.find("\"failed\": [");
  if (at == std::string::npos) return -1;
  const std::size_t open = at + 11;
  const std::size_t close = json.find(']', open);
  if (close == open) return 0;
  int count = 1;
  for (std::size_t i = open; i < close; ++i) count += json[i] == ',';
  return count;
}

struct Case {
  const char* name;
  int limit;  // 0: none
  testsupport::Headers refusal;
};

}  // namespace

int main(int argc, char** argv) {
  const int chapters = argc > 1 ? std::atoi(argv[1]) : 600;
  const int delayMs = argc > 2 ? std::atoi(argv[2]) : 100;
  const int limit = argc > 3 ? std::atoi(argv[3]) : 5;
  const int threads = argc > 4 ? std::atoi(argv[4]) : 15;
  const std::string cli = std::getenv("BENCH_CLI") ? std::getenv("BENCH_CLI") : TOVI_CLI_PATH;

  const Case cases[] = {
      {"503 beyond the limit, no Retry-After", limit, {}},
      {"503 beyond the limit, Retry-After: 1", limit, {{"Retry-After", "1"}}},
      {"no limit", 0, {}},
  };
  std::printf("%d chapters of ~5 KB over HTTPS, every answer delayed %d ms, %d threads (%s)\n",
              chapters, delayMs, threads, cli.c_str());
  for (const Case& c : cases) {
    testsupport::LoopbackSite site(testsupport::LoopbackSite::Scheme::kHttps);
    std::string list;
    for (int k = 1; k <= chapters; ++k) {
      const std::string path = "/c/" + std::to_string(k) + ".html";
      list += "<dd><a href =\"" + path + "\">第" + std::to_string(k) + "章</a></dd>\n";
      testsupport::Route route;
      route.body = ChapterPage(k);
      route.delay = std::chrono::milliseconds(delayMs);
      site.Serve(path, route);
    }
    site.Serve("/book/", list);
    site.LimitConcurrency(c.limit, 503, c.refusal);

    QTemporaryDir folder;
    const std::string dir = folder.path().toStdString();
    const RunResult r = Run({cli,
                             "--json",
                             "--settings",
                             dir + "/settings.ini",
                             "--cacert",
                             testsupport::GetTestCertificates().caFile,
                             "--host",
                             "1=" + site.Host(),
                             "download",
                             "1",
                             site.Url("/book/"),
                             "--name",
                             "书",
                             "--author",
                             "作者",
                             "--threads",
                             std::to_string(threads),
                             "--dir",
                             dir,
                             "--no-merge"},
                            dir + "/out.json");
    const int atOnce = c.limit > 0 ? std::min(c.limit, threads) : threads;
    const double ideal = std::ceil(chapters / static_cast<double>(atOnce)) * delayMs / 1000.0;
    const int requests = static_cast<int>(site.Requests().size()) - 1;  // less the list
    std::printf("  %s:\n", c.name);
    std::printf("    T = %.2f s; ideal ceil(%d / %d) x %.1f s = %.2f s; T / ideal = %.3f\n",
                r.run.seconds, chapters, atOnce, delayMs / 1000.0, ideal, r.run.seconds / ideal);
    std::printf(
        "    chapters failed: %d; requests %d (%d refused); most at once at the site: %d; "
        "exit %d\n",
        FailedCount(r.out), requests, requests - chapters, site.PeakInFlight(), r.run.status);
  }
  return 0;
}
