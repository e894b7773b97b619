// Hostile answers through the real adapters with the program's own fetch
// bounds (16 MB bodies, 120 s in all, 30 s of silence): the cases of the
// hostile-page tests, with pages built as large as the bounds let through,
// and a few more that only a benchmark can afford. Each case runs in a
// process of its own: a normal call, the hostile one (timed, its peak
// resident memory measured from just before it), and a normal call again,
// which must give what the first one gave. A case that does not return
// within the time limit is killed and reported.
//
//   hostile_bench [--limit SECONDS] [--only TEXT] [--quick]
//     --limit  how long a case may take (default 60; slow answers get the
//              fetch bound and 30 s more)
//     --only   just the cases whose name holds TEXT
//     --quick  leave out the answers that take the full time bound, the
//              growth series and the large extra cases

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "sources/source_table.h"
#include "support/hostile_pages.h"
#include "text/charset.h"
#include "text/text_ops.h"
#include "web/network_settings.h"

namespace {

using namespace testsupport;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kMb = 1 << 20;

// ---- The client side: one process per case ---------------------------------

// A "VmRSS"-like line of /proc/self/status, in KB.
long StatusKb(const char* key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with(key)) return std::atol(line.c_str() + std::string(key).size() + 1);
  }
  return 0;
}

std::string Digest(const AdapterResult& result) {
  std::string all;
  for (const std::string& line : result.lines) all += line + "\n";
  return std::to_string(std::hash<std::string>()(all));
}

std::string Summary(PageKind kind, const AdapterResult& r) {
  switch (kind) {
    case PageKind::kSearch:
    case PageKind::kFurtherSearchPage:
    case PageKind::kChapterList:
      return std::to_string(r.items) + " rows";
    case PageKind::kChapterText:
      return std::string(r.answered ? "answered, " : "failed fetch, ") +
             (r.items ? "text found" : "no text");
    case PageKind::kDetails:
      return std::to_string(r.items) + " fields";
    case PageKind::kCover:
      return std::to_string(r.items) + " bytes";
  }
  return {};
}

// Normal call, hostile call, normal call, each when the parent says so
// (a line on stdin), each answered with a line on stdout.
int RunClient(int source, PageKind kind, const std::string& host, const std::string& caFile) {
  web::NetworkSettings network;  // the program's own bounds
  network.extraCaFile = caFile;
  const AdapterClient client(source, host, network);
  std::string go;
  std::printf("normal %s\n", Digest(client.Run(kind)).c_str());
  std::fflush(stdout);
  std::getline(std::cin, go);

  std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts again from here
  const long startKb = StatusKb("VmRSS:");
  const auto start = Clock::now();
  const AdapterResult hostile = client.Run(kind);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf("hostile %.3f %ld %ld %s%s\n", seconds, startKb, StatusKb("VmHWM:"),
              Summary(kind, hostile).c_str(), hostile.validUtf8 ? "" : ", TEXT NOT UTF-8");
  std::fflush(stdout);
  std::getline(std::cin, go);

  std::printf("again %s\n", Digest(client.Run(kind)).c_str());
  std::fflush(stdout);
  return 0;
}

// ---- The parent: sites, processes, the table ---------------------------------

std::string self;

class ClientProcess {
 public:
  ClientProcess(int source, PageKind kind, const std::string& host) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) std::abort();
    const std::string sourceText = std::to_string(source);
    const std::string kindText = std::to_string(static_cast<int>(kind));
    const std::string& ca = GetTestCertificates().caFile;
    std::fflush(stdout);
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      for (int fd : {in[0], in[1], out[0], out[1]}) close(fd);
      execl(self.c_str(), self.c_str(), "--run", sourceText.c_str(), kindText.c_str(), host.c_str(),
            ca.c_str(), nullptr);
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    toChild_ = in[1];
    fromChild_ = out[0];
  }
  ~ClientProcess() {
    close(toChild_);
    close(fromChild_);
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }

  // The child's next line; nothing when it does not come within `seconds`.
  std::optional<std::string> Line(double seconds) {
    const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
      if (const std::size_t end = pending_.find('\n'); end != std::string::npos) {
        std::string line = pending_.substr(0, end);
        pending_.erase(0, end + 1);
        return line;
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{fromChild_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char buffer[4096];
      const ssize_t n = read(fromChild_, buffer, sizeof buffer);
      if (n <= 0) return std::nullopt;
      pending_.append(buffer, static_cast<std::size_t>(n));
    }
  }
  void Go() { (void)!write(toChild_, "\n", 1); }

 private:
  pid_t pid_ = -1;
  int toChild_ = -1;
  int fromChild_ = -1;
  std::string pending_;
};

struct Measurement {
  bool returned = false;
  double seconds = 0;
  double peakMb = 0;  // over the resident memory just before the call
  std::string result;
  bool keepsWorking = false;
};

// A case: the normal page, then `serveHostile`, then the normal page again.
Measurement Measure(HostileSite& site, PageKind kind, const std::function<void()>& serveHostile,
                    double limit) {
  Measurement m;
  site.ServeNormal(kind);
  ClientProcess client(site.source(), kind, site.Host());
  const std::optional<std::string> normal = client.Line(60);
  if (!normal) {
    m.result = "the normal call did not return";
    return m;
  }
  serveHostile();
  const auto start = Clock::now();
  client.Go();
  const std::optional<std::string> hostile = client.Line(limit);
  if (!hostile) {
    m.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    m.result = "NO RETURN: killed";
    return m;
  }
  m.returned = true;
  std::istringstream fields(*hostile);
  std::string word;
  long startKb = 0, peakKb = 0;
  fields >> word >> m.seconds >> startKb >> peakKb;
  std::getline(fields >> std::ws, m.result);
  m.peakMb = (peakKb - startKb) / 1024.0;
  site.ServeNormal(kind);
  client.Go();
  const std::optional<std::string> again = client.Line(60);
  m.keepsWorking = again && again->substr(again->find(' ')) == normal->substr(normal->find(' '));
  return m;
}

std::string Megabytes(std::size_t bytes) {
  char text[32];
  if (bytes < kMb) {
    std::snprintf(text, sizeof text, "%.1f KB", bytes / 1024.0);
  } else {
    std::snprintf(text, sizeof text, "%.1f MB", bytes / double(kMb));
  }
  return text;
}

void PrintRow(const std::string& name, const std::string& served, const Measurement& m) {
  char time[32], peak[32];
  std::snprintf(time, sizeof time, m.returned ? "%.2f s" : "> %.0f s", m.seconds);
  std::snprintf(peak, sizeof peak, m.returned ? "%+.1f MB" : "-", m.peakMb);
  std::printf("%-36s %22s %10s %10s  %-26s %s\n", name.c_str(), served.c_str(), time, peak,
              m.result.c_str(),
              !m.returned      ? ""
              : m.keepsWorking ? "ok"
                               : "BROKEN");
  std::fflush(stdout);
}

bool SlowAnswer(Hostility h) {
  return h == Hostility::kTrickle || h == Hostility::kStall;
}

// The one case per fetcher whose slow answers run to the program's full
// time bounds: the page fetcher, the second fetcher (source 8's search)
// and the cover fetcher.
bool FullBoundCase(const HostileCase& c) {
  return (c.source == 1 && c.kind == PageKind::kChapterText) ||
         (c.source == 8 && c.kind == PageKind::kSearch) ||
         (c.source == 1 && c.kind == PageKind::kCover);
}

std::string Fixture(const std::string& path) {
  std::ifstream in(std::string(TOVI_FIXTURE_DIR) + "/" + path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return std::move(bytes).str();
}

}  // namespace

int main(int argc, char** argv) {
  self = argv[0];
  if (argc == 6 && std::string(argv[1]) == "--run") {
    return RunClient(std::atoi(argv[2]), static_cast<PageKind>(std::atoi(argv[3])), argv[4],
                     argv[5]);
  }
  double limit = 60;
  std::string only;
  bool quick = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--limit" && i + 1 < argc) {
      limit = std::atof(argv[++i]);
    } else if (arg == "--only" && i + 1 < argc) {
      only = argv[++i];
    } else if (arg == "--quick") {
      quick = true;
    } else {
      std::fprintf(stderr, "usage: hostile_bench [--limit SECONDS] [--only TEXT] [--quick]\n");
      return 2;
    }
  }
  const auto wanted = [&only](const std::string& name) {
    return only.empty() || name.find(only) != std::string::npos;
  };
  const web::NetworkSettings bounds;
  const double slowLimit = bounds.totalTimeoutMs / 1000.0 + 30;
  const HostileSizes sizes{.pageBytes = bounds.maxBodyBytes, .hugeBytes = 50 * kMb};

  std::printf("fetch bounds: %s bodies, %ld s in all, %ld s of silence; time limit %.0f s a case\n",
              Megabytes(bounds.maxBodyBytes).c_str(), bounds.totalTimeoutMs / 1000,
              bounds.receiveSilenceSeconds, limit);
  std::printf("%-36s %22s %10s %10s  %-26s %s\n", "case", "served", "time", "peak mem", "result",
              "next normal call");
  int hangs = 0, broken = 0, cases = 0;
  double worstPeak = 0;
  const auto tally = [&](const Measurement& m) {
    ++cases;
    hangs += !m.returned;
    broken += m.returned && !m.keepsWorking;
    worstPeak = std::max(worstPeak, m.peakMb);
  };
  for (const HostileCase& c : HostileCases()) {
    if (!wanted(c.name)) continue;
    if (SlowAnswer(c.hostility) && (quick || !FullBoundCase(c))) continue;
    HostileSite site(c.source);
    const Measurement m = Measure(
        site, c.kind, [&] { site.ServeHostile(c.kind, c.hostility, sizes); },
        SlowAnswer(c.hostility) ? slowLimit : limit);
    const std::string served =
        site.pageBytes() == site.servedBytes()
            ? Megabytes(site.servedBytes())
            : Megabytes(site.servedBytes()) + " gzip of " + Megabytes(site.pageBytes());
    PrintRow(c.name, served, m);
    tally(m);
  }
  std::printf(
      "(slow answers are timed once per fetcher: source 1's chapter text, source 8's "
      "search, source 1's cover; the other rows of the tests take the same bounds)\n");

  if (!quick) {
    // How the worst pages' cost grows with a line's length. One pattern
    // match over a whole page gives up after two seconds, so a page of such
    // lines takes no longer than its longest match (the rows above).
    std::printf("\nbacktracking, one line of the worst page (a match gives up after 2 s):\n");
    const std::pair<int, PageKind> series[] = {
        {5, PageKind::kSearch}, {10, PageKind::kSearch}, {10, PageKind::kChapterList}};
    for (const auto& [source, kind] : series) {
      const std::string name = "Source" + std::to_string(source) +
                               (kind == PageKind::kSearch ? "Search" : "ChapterList") +
                               "Backtracking";
      if (!wanted(name)) continue;
      for (std::size_t line : {16 << 10, 32 << 10, 64 << 10, 128 << 10}) {
        HostileSite site(source);
        const HostileSizes oneLine{.pageBytes = line + 256, .lineBytes = line};
        const Measurement m = Measure(
            site, kind, [&] { site.ServeHostile(kind, Hostility::kBacktracking, oneLine); },
            std::max(limit, 300.0));
        m.returned
            ? std::printf("  %-38s line of %3zu KB: %8.2f s\n", name.c_str(), line >> 10, m.seconds)
            : std::printf("  %-38s line of %3zu KB: > %.0f s\n", name.c_str(), line >> 10,
                          m.seconds);
        std::fflush(stdout);
      }
    }

    std::printf("\nmore pages a site may send (not in the tests):\n");
    // Source 6 takes the latest chapters out of its list page by replacing
    // the text between two markers wherever it occurs.
    for (std::size_t total : {1 * kMb, 2 * kMb, 4 * kMb}) {
      const std::string name = "Source6ChapterListLongCut" + std::to_string(total / kMb) + "MB";
      if (!wanted(name)) continue;
      HostileSite site(6);
      const std::string page = "最新章节" + std::string(total / 4, 'a') + "b<dt>" +
                               std::string(total - total / 4 - 20, 'a');
      const Measurement m = Measure(
          site, PageKind::kChapterList,
          [&] { site.site().Serve(PagePath(6, PageKind::kChapterList), page); },
          std::max(limit, 300.0));
      PrintRow(name, Megabytes(page.size()), m);
      tally(m);
    }
    // Source 5 reads every page its first result page's pager lists.
    for (int pages : {1000, 10000}) {
      const std::string name = "Source5SearchPagerOf" + std::to_string(pages);
      if (!wanted(name)) continue;
      HostileSite site(5);
      std::string pager;
      for (int i = 2; i <= pages + 1; ++i) {
        pager += " <a href=\"/page/" + std::to_string(i) + "/星河/\">" + std::to_string(i) + "</a>";
      }
      const std::string first = text::ReplaceAll(
          Fixture("search/source5_results.html"),
          text::ToGbk(" <a href=\"/page/2/星河/\">2</a> <a href=\"/page/3/星河/\">3</a>"),
          text::ToGbk(pager));
      // Every further page holds rows, the normal calls' pages 2 and 3 too.
      site.site().Serve("/page/*", Fixture("search/source5_page2.html"));
      const Measurement m = Measure(
          site, PageKind::kSearch,
          [&] { site.site().Serve(PagePath(5, PageKind::kSearch), first); },
          std::max(limit, 300.0));
      PrintRow(name, std::to_string(pages) + " pages", m);
      tally(m);
    }
    // A chapter list of the smallest rows, up to the body bound.
    {
      const std::string name = "Source1ChapterListSmallestRows";
      if (wanted(name)) {
        HostileSite site(1);
        std::string page;
        for (int k = 1; page.size() + 40 < bounds.maxBodyBytes; ++k) {
          page += "<dd><a href =\"/" + std::to_string(k) + "\">x</a></dd>\n";
        }
        const Measurement m = Measure(
            site, PageKind::kChapterList,
            [&] { site.site().Serve(PagePath(1, PageKind::kChapterList), page); }, limit);
        PrintRow(name, Megabytes(page.size()), m);
        tally(m);
      }
    }
  }

  std::printf(
      "\n%d cases: %d did not return within their limit, %d broke the next normal call; "
      "largest peak %.1f MB over the start\n",
      cases, hangs, broken, worstPeak);
  return 0;
}
