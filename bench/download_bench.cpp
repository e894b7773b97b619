// A whole-book download against the loopback sites over HTTPS: every chapter
// page about 20 KB and answered after a delay, fetched by `tovi-cli download`
// on 15 threads, compared with the latency bound and with curl fetching the
// same URLs 15 at a time. Also the connections opened and the peak memory of
// tovi-cli, and the peak memory for a 5000-chapter book, whose merge alone
// is then timed into each format (text and EPUB): a rerun that merges the
// chapters an earlier run left against one that only lists and checks them.
//
//   download_bench [chapters] [delay-ms] [big-book-chapters]
//   (defaults 1000, 100, 5000)
//   download_bench --serve CHAPTERS [DELAY-MS]   serve a book and print the
//   command that downloads it (for profiling tovi-cli by hand)

#include <sys/resource.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "run_program.h"
#include "support/loopback_site.h"

namespace {

std::string ChapterText(int k) {
  std::string text = "第" + std::to_string(k) + "章正文<br />";
  while (text.size() < 20000) text += "星河长歌，少年离乡，随星河远行。<br />";
  return "<div id=\"chaptercontent\" class=\"Readarea ReadAjax_content\">" + text +
         "\r\n\t\t<p class=\"readinline\">";
}

using bench::ProgramRun;

// Runs argv to its end; wall time and the child's peak resident memory.
ProgramRun Run(const std::vector<std::string>& argv) {
  return bench::RunProgram(argv, "/dev/null", true);
}

struct Book {
  testsupport::LoopbackSite site{testsupport::LoopbackSite::Scheme::kHttps};
  std::vector<std::string> urls;

  Book(int chapters, int delayMs) {
    std::string list;
    for (int k = 1; k <= chapters; ++k) {
      const std::string path = "/c/" + std::to_string(k) + ".html";
      list += "<dd><a href =\"" + path + "\">第" + std::to_string(k) + "章</a></dd>\n";
      testsupport::Route route;
      route.body = ChapterText(k);
      route.delay = std::chrono::milliseconds(delayMs);
      site.Serve(path, route);
      urls.push_back(site.Url(path));
    }
    site.Serve("/book/", list);
  }

  ProgramRun Download(const std::string& folder, bool merge, const std::string& format = "txt") {
    return Run({TOVI_CLI_PATH,
                "--settings",
                folder + "/settings.ini",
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
                std::getenv("BENCH_THREADS") ? std::getenv("BENCH_THREADS") : "15",
                "--dir",
                folder,
                merge ? "--merge" : "--no-merge",
                "--format",
                format});
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc > 2 && std::string(argv[1]) == "--serve") {
    // Serves a book and prints the command that downloads it, for profiling.
    Book book(std::atoi(argv[2]), argc > 3 ? std::atoi(argv[3]) : 0);
    std::printf("%s --cacert %s --host 1=%s download 1 %s --name 书 --author 作者 --dir DIR\n",
                TOVI_CLI_PATH, testsupport::GetTestCertificates().caFile.c_str(),
                book.site.Host().c_str(), book.site.Url("/book/").c_str());
    std::fflush(stdout);
    sleep(600);
    return 0;
  }
  const int chapters = argc > 1 ? std::atoi(argv[1]) : 1000;
  const int delayMs = argc > 2 ? std::atoi(argv[2]) : 100;
  const int bigBook = argc > 3 ? std::atoi(argv[3]) : 5000;

  Book book(chapters, delayMs);
  QTemporaryDir ours;
  const int connectionsBefore = book.site.ConnectionCount();
  const ProgramRun t = book.Download(ours.path().toStdString(), true);
  const int connections = book.site.ConnectionCount() - connectionsBefore;
  const bool merged = QDir(ours.path()).exists(QString::fromUtf8("书  作者.txt"));

  QTemporaryDir theirs;
  const std::string config = theirs.filePath("urls.txt").toStdString();
  {
    std::ofstream out(config);
    for (size_t i = 0; i < book.urls.size(); ++i) {
      out << "url = \"" << book.urls[i] << "\"\noutput = \"" << theirs.path().toStdString() << "/"
          << i + 1 << ".html\"\n";
    }
  }
  const ProgramRun curl = Run({"curl", "--silent", "--parallel", "--parallel-max", "15", "--cacert",
                               testsupport::GetTestCertificates().caFile, "--config", config});

  const double bound = std::ceil(chapters / 15.0) * delayMs / 1000.0;
  std::printf("%d chapters of ~20 KB over HTTPS, each answer delayed %d ms, 15 threads\n", chapters,
              delayMs);
  std::printf("  tovi-cli download (list + chapters + merge): T = %.2f s (exit %d, book %s)\n",
              t.seconds, t.status, merged ? "written" : "MISSING");
  std::printf("  latency bound L = ceil(%d / 15) x %.1f s = %.2f s; T / L = %.3f\n", chapters,
              delayMs / 1000.0, bound, t.seconds / bound);
  std::printf("  curl --parallel --parallel-max 15, same URLs to files: %.2f s (exit %d)\n",
              curl.seconds, curl.status);
  std::printf("  TCP connections opened by tovi-cli: %d (for 15 threads)\n", connections);
  std::printf("  peak memory of tovi-cli: %.1f MB\n", t.peakKb / 1024.0);

  if (bigBook > 0) {
    Book big(bigBook, 0);
    QTemporaryDir folder;
    const ProgramRun r = big.Download(folder.path().toStdString(), true);
    std::printf("%d-chapter book, no delay: %.2f s, peak memory of tovi-cli %.1f MB (exit %d)\n",
                bigBook, r.seconds, r.peakKb / 1024.0, r.status);
    // The merge alone in each format. A rerun keeps every chapter the first
    // run left: with --no-merge it only lists and checks them, with --merge
    // it also merges them; the difference is the merge. The chapter files
    // are hard-linked elsewhere first, so that the merge's removing them
    // frees no blocks; freeing them (which waits on a disk that discards
    // freed blocks) is timed on its own afterwards.
    double textMerge = 0;
    for (const std::string format : {"txt", "epub"}) {
      QTemporaryDir formatFolder;
      QTemporaryDir shadow;
      const std::string where = formatFolder.path().toStdString();
      big.Download(where, false);
      const ProgramRun check = big.Download(where, false);
      std::vector<std::string> links;
      for (const QString& name : QDir(formatFolder.path()).entryList(QDir::Files)) {
        const std::string link = shadow.filePath(name).toStdString();
        if (::link(formatFolder.filePath(name).toLocal8Bit().constData(), link.c_str()) == 0) {
          links.push_back(link);
        }
      }
      ::sync();
      const ProgramRun m = big.Download(where, true, format);
      const auto removing = std::chrono::steady_clock::now();
      for (const std::string& link : links) ::unlink(link.c_str());
      const double removed =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - removing).count();
      const QFileInfo file(formatFolder.filePath(QString::fromStdString("书  作者." + format)));
      const double mb = file.size() / 1048576.0;
      const double merge = m.seconds - check.seconds;
      if (format == "txt") textMerge = merge;
      std::printf(
          "  %s: rerun with --merge %.2f s, with --no-merge %.2f s: merge %.2f s; book %.1f MB, "
          "peak memory of tovi-cli %.1f MB (exit %d)\n",
          format.c_str(), m.seconds, check.seconds, merge, mb, m.peakKb / 1024.0, m.status);
      std::printf("    then freeing the %zu chapter files' blocks: %.2f s\n", links.size(),
                  removed);
      if (format == "txt") {
        std::printf("    text merge: %.0f MB/s of book\n", merge > 0 ? mb / merge : 0.0);
      } else {
        std::printf("    EPUB merge / text merge = %.2f\n",
                    textMerge > 0 ? merge / textMerge : 0.0);
      }
    }
  }
  return 0;
}
