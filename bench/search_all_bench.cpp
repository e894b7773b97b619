// A search of every source at once against ten loopback sites that each
// answer after a delay: the time of the whole search, in process and through
// `tovi-cli search all`, against the goal of 1.2 x the delay plus the time
// the same search takes with no delay at all (fetching and reading the ten
// pages), and against the ten searches one after another.
//
//   search_all_bench [delay-ms] [runs]   (defaults 300, 10)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "run_program.h"
#include "sources/search_adapters.h"
#include "support/search_sites.h"
#include "web/page_fetcher.h"
#include "web/winhttp_fetcher.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kQuery = "星河";

double Seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

struct Figures {
  double min = 0, median = 0, max = 0;
};

template <typename Run>
Figures Time(int runs, Run run) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    run();
    times.push_back(Seconds(Clock::now() - start));
  }
  std::sort(times.begin(), times.end());
  return {times.front(), times[times.size() / 2], times.back()};
}

// Runs argv to its end with its output thrown away; its exit status.
int Run(const std::vector<std::string>& argv) {
  return bench::RunProgram(argv).status;
}

void Print(const char* what, const Figures& f, double goal) {
  std::printf("  %-44s min %.3f s  median %.3f s  max %.3f s%s\n", what, f.min, f.median, f.max,
              goal > 0 ? (f.median <= goal ? "  (within goal)" : "  (OVER GOAL)") : "");
}

}  // namespace

int main(int argc, char** argv) {
  const int delayMs = argc > 1 ? std::atoi(argv[1]) : 300;
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 10;

  testsupport::SearchSites sites(kQuery);
  web::NetworkSettings network;
  network.extraCaFile = testsupport::GetTestCertificates().caFile;
  const web::PageFetcher pageFetcher(network);
  const web::WinHttpFetcher winHttpFetcher(network);
  const sources::SearchContext context{pageFetcher, winHttpFetcher, sites.hosts()};
  std::size_t rows = 0;
  const auto searchAll = [&] {
    rows = 0;
    for (const auto& each : sources::RunSearchAll(context, kQuery))
      rows += each.outcome.rows.size();
  };

  // Fetching and reading the ten pages with no delay: the "parse" part.
  searchAll();  // warms up connections, as a second search in a session would
  const Figures parse = Time(runs, searchAll);

  for (int k = 1; k <= sources::kSourceCount; ++k) {
    sites.SetDelay(k, std::chrono::milliseconds(delayMs));
  }
  const Figures together = Time(runs, searchAll);
  const std::size_t rowsFound = rows;
  const Figures oneByOne = Time(std::min(runs, 3), [&] {
    for (int k = 1; k <= sources::kSourceCount; ++k) sources::RunSearch(context, k, kQuery);
  });

  std::vector<std::string> command = {TOVI_CLI_PATH, "--settings", "/dev/null", "--cacert",
                                      network.extraCaFile};
  for (const std::string& host : sites.HostOptions()) {
    command.push_back("--host");
    command.push_back(host);
  }
  command.insert(command.end(), {"search", "all", kQuery});
  int status = 0;
  const Figures cli = Time(runs, [&] { status = Run(command); });
  for (int k = 1; k <= sources::kSourceCount; ++k) sites.SetDelay(k, {});
  const Figures cliParse = Time(runs, [&] { Run(command); });

  const double delay = delayMs / 1000.0;
  std::printf("search of all 10 sources, each answering after %d ms; %d runs each\n", delayMs,
              runs);
  Print("no delay (fetch + read ten pages), in process", parse, 0);
  Print("with delay, in process (all at once)", together, 1.2 * delay + parse.median);
  Print("with delay, one source after another", oneByOne, 0);
  Print("tovi-cli search all, no delay", cliParse, 0);
  Print("tovi-cli search all, with delay", cli, 1.2 * delay + cliParse.median);
  std::printf("  goal: 1.2 x %.3f s + parse = %.3f s in process, %.3f s through tovi-cli\n", delay,
              1.2 * delay + parse.median, 1.2 * delay + cliParse.median);
  std::printf("  rows found: %zu; tovi-cli exit status %d\n", rowsFound, status);
  return 0;
}
