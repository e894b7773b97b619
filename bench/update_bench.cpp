// `tovi-cli update all` over a shelf of serials on several loopback hosts,
// each host answering a few requests at once (503 beyond) and every answer
// delayed: every book first downloaded, then each gains chapters and the
// shelf is updated. Prints the time against the ideal schedule (each host's
// limit always full, its lists and new chapters only), the chapters fetched
// and failed, the requests refused, the most any host saw at once; then the
// peak memory of `update all --check` as the shelf grows.
//
//   update_bench [books] [hosts] [chapters] [new] [delay-ms] [host-limit] [shelf]
//   (defaults 40, 4, 20, 10, 100, 5, 1000)

#include <QDir>
#include <QTemporaryDir>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "run_program.h"
#include "shelf/shelf.h"
#include "support/loopback_site.h"

namespace {

std::string ChapterPage(int book, int k) {
  std::string text = "第" + std::to_string(book) + "本第" + std::to_string(k) + "章<br />";
  while (text.size() < 5000) text += "星河长歌，少年离乡，随星河远行。<br />";
  return "<div id=\"chaptercontent\" class=\"Readarea ReadAjax_content\">" + text +
         "\r\n\t\t<p class=\"readinline\">";
}

// Book `book` of `site` with `chapters` chapters, each answer after `delayMs`.
void ServeBook(testsupport::LoopbackSite& site, int book, int chapters, int delayMs) {
  const std::string path = "/b" + std::to_string(book) + "/";
  std::string list;
  for (int k = 1; k <= chapters; ++k) {
    const std::string page = path + std::to_string(k) + ".html";
    list += "<dd><a href =\"" + page + "\">第" + std::to_string(k) + "章</a></dd>\n";
    testsupport::Route route;
    route.body = ChapterPage(book, k);
    route.delay = std::chrono::milliseconds(delayMs);
    site.Serve(page, route);
  }
  testsupport::Route route;
  route.body = list;
  route.delay = std::chrono::milliseconds(delayMs);
  site.Serve(path, route);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The sum of `"key": N` over the JSON text.
int SumOf(const std::string& json, const std::string& key) {
  int sum = 0;
  const std::string needle = "\"" + key + "\": ";
  for (std::size_t at = json.find(needle); at != std::string::npos;
       at = json.find(needle, at + 1)) {
    sum += std::atoi(json.c_str() + at + needle.size());
  }
  return sum;
}

// The chapter numbers in every "failed" list of the JSON.
int FailedCount(const std::string& json) {
  int count = 0;
  const std::string needle = "\"failed\": [";
  for (std::size_t at = json.find(needle); at != std::string::npos;
       at = json.find(needle, at + 1)) {
    const std::size_t open = at + needle.size();
    const std::size_t close = json.find(']', open);
    if (close == open) continue;
    count += 1 + static_cast<int>(std::count(json.begin() + static_cast<long>(open),
                                             json.begin() + static_cast<long>(close), ','));
  }
  return count;
}

}  // namespace

int main(int argc, char** argv) {
  const auto arg = [&](int i, int otherwise) { return argc > i ? std::atoi(argv[i]) : otherwise; };
  const int books = arg(1, 40), hosts = arg(2, 4), chapters = arg(3, 20), fresh = arg(4, 10),
            delayMs = arg(5, 100), limit = arg(6, 5), shelfSize = arg(7, 1000);
  const std::string ca = testsupport::GetTestCertificates().caFile;
  QTemporaryDir dir;
  if (std::getenv("BENCH_KEEP")) {
    dir.setAutoRemove(false);
    std::printf("keeping %s\n", dir.path().toStdString().c_str());
  }
  const std::string settings = dir.filePath("data.ini").toStdString();
  const std::string folder = dir.filePath("books").toStdString();

  std::vector<std::unique_ptr<testsupport::LoopbackSite>> sites;
  for (int h = 0; h < hosts; ++h) {
    sites.push_back(
        std::make_unique<testsupport::LoopbackSite>(testsupport::LoopbackSite::Scheme::kHttps));
  }
  const auto siteOf = [&](int book) -> testsupport::LoopbackSite& { return *sites[book % hosts]; };
  // One rule source per host ("bench-0", ...), reading the pages served
  // here: a book's links are the host's own whatever the settings say.
  QDir(dir.path()).mkpath("sources");
  for (int h = 0; h < hosts; ++h) {
    std::ofstream rule(
        dir.filePath(QString::fromStdString("sources/bench-" + std::to_string(h) + ".json"))
            .toStdString());
    rule << "{\"key\": \"bench-" << h << "\", \"name\": \"主机" << h << "\", \"host\": \""
         << sites[static_cast<std::size_t>(h)]->Host()
         << "\", \"search\": {\"path\": \"/s?q={query}\", \"rows\": \"li\", \"name\": \"a\","
            " \"author\": \"span\", \"link\": \"a@href\"}, \"chapters\": {\"rows\": \"dd\","
            " \"name\": \"a\", \"link\": \"a@href\"}, \"text\": {\"content\": "
            "\"#chaptercontent\"}}\n";
  }
  const auto sourceOf = [&](int book) { return "bench-" + std::to_string(book % hosts); };
  for (int b = 0; b < books; ++b) {
    ServeBook(siteOf(b), b, chapters, 0);
    const bench::ProgramRun r =
        bench::RunProgram({TOVI_CLI_PATH, "--settings", settings, "--cacert", ca, "download",
                           sourceOf(b), siteOf(b).Url("/b" + std::to_string(b) + "/"), "--name",
                           "书" + std::to_string(b), "--author", "作者", "--dir", folder},
                          "/dev/null");
    if (r.status != 0) {
      std::printf("the download of book %d failed (exit %d)\n", b, r.status);
      return 1;
    }
  }
  for (int b = 0; b < books; ++b) ServeBook(siteOf(b), b, chapters + fresh, delayMs);
  for (auto& site : sites) {
    site->ClearRequests();
    site->LimitConcurrency(limit);
  }

  std::printf(
      "update all: %d books of %d chapters on %d hosts, %d new chapters each; answers delayed "
      "%d ms, each host at most %d at once (503 beyond)\n",
      books, chapters, hosts, fresh, delayMs, limit);
  const std::string out = dir.filePath("update.json").toStdString();
  const bench::ProgramRun run = bench::RunProgram(
      {TOVI_CLI_PATH, "--json", "--settings", settings, "--cacert", ca, "update", "all"}, out,
      true);
  const std::string json = ReadFile(out);
  int requests = 0, peak = 0;
  double ideal = 0;
  for (int h = 0; h < hosts; ++h) {
    requests += static_cast<int>(sites[h]->Requests().size());
    peak = std::max(peak, sites[h]->PeakInFlight());
    int perHost = 0;
    for (int b = h; b < books; b += hosts) perHost += 1 + fresh;
    ideal = std::max(ideal, std::ceil(perHost / static_cast<double>(limit)) * delayMs / 1000.0);
  }
  const int wanted = books * (1 + fresh);
  std::printf("  T = %.2f s; ideal %.2f s; T / ideal = %.3f; exit %d\n", run.seconds, ideal,
              run.seconds / ideal, run.status);
  std::printf("  new %d, fetched %d (of %d); failed chapters listed: %d\n", SumOf(json, "new"),
              SumOf(json, "fetched"), books * fresh, FailedCount(json));
  std::printf("  requests %d (%d refused beyond the lists and new chapters); most at once: %d\n",
              requests, requests - wanted, peak);
  std::printf("  peak memory of tovi-cli: %.1f MB\n", run.peakKb / 1024.0);

  // Memory as the shelf grows: rows for more books (their lists served by
  // the same sites), checked.
  std::string error;
  std::unique_ptr<shelf::Shelf> opened =
      shelf::Shelf::Open(dir.filePath("library.db").toStdString(), error);
  if (!opened) {
    std::printf("cannot open the shelf: %s\n", error.c_str());
    return 1;
  }
  for (auto& site : sites) site->LimitConcurrency(0);
  for (int b = 0; b < books; ++b) ServeBook(siteOf(b), b, chapters + fresh, 0);
  int size = books;
  for (const int target : {books, shelfSize / 4, shelfSize}) {
    for (; size < target; ++size) {
      const int b = size % books;
      shelf::DownloadRecord record{
          .source = sources::SourceId::Rule(sourceOf(b)),
          .link = siteOf(b).Url("/b" + std::to_string(b) + "/") + "?" + std::to_string(size),
          .name = "书" + std::to_string(size),
          .author = "作者",
          .folder = folder,
          .format = "txt",
          .book = "",
          .chapters = chapters,
          .downloaded = chapters};
      if (!opened->RecordDownload(record, error)) {
        std::printf("cannot write the shelf: %s\n", error.c_str());
        return 1;
      }
    }
    const bench::ProgramRun check = bench::RunProgram(
        {TOVI_CLI_PATH, "--json", "--settings", settings, "--cacert", ca, "update", "--check"},
        "/dev/null", true);
    std::printf("  update --check of %d books: %.2f s, peak memory %.1f MB (exit %d)\n", size,
                check.seconds, check.peakKb / 1024.0, check.status);
  }
  return 0;
}
