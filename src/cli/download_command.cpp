// tovi-cli download SOURCE BOOKLINK --name NAME --author AUTHOR
//                   [--threads N] [--dir FOLDER] [--format txt|epub] [--convert s2t|t2s]
//                   [--fresh] [--merge | --no-merge]

#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <iostream>
#include <optional>

#include "cli/book_download.h"
#include "cli/commands.h"
#include "cli/output.h"
#include "download/download_job.h"
#include "library/book_download.h"
#include "text/chinese_script.h"

namespace cli {

// Draws a bar 24 cells wide, filled in proportion to handled/total with integer division: 10 of 40
// chapters gives 10*24/40 = 6 '#' and 18 '.'. With a total of 0 the bar is shown full. The rate is
// chapters per second since the start.
std::string ProgressBar(const download::DownloadJob::Progress& p,
                        std::chrono::steady_clock::duration elapsed) {
  constexpr int kWidth = 24;
  const int filled = p.total > 0 ? p.handled * kWidth / p.total : kWidth;
  std::string bar = "[" + std::string(static_cast<std::size_t>(filled), '#') +
                    std::string(static_cast<std::size_t>(kWidth - filled), '.') + "]";
  // Fractional seconds keep the rate right during the first second too. A zero elapsed time gives
  // a rate of 0 and so no time left.
  const double seconds = std::chrono::duration<double>(elapsed).count();
  const double rate = seconds > 0 ? p.handled / seconds : 0;
  char line[160];
  if (rate > 0 && p.handled < p.total) {
    // Rounds to whole seconds before splitting into minutes and seconds. For example, 250 chapters
    // left at 2.0 per second gives 125, shown as 2:05.
    const long left = std::lround((p.total - p.handled) / rate);
    std::snprintf(line, sizeof line, " %d/%d 章  失败 %d  %.1f 章/秒  剩余 %ld:%02ld ", p.handled,
                  p.total, p.failed, rate, left / 60, left % 60);
  } else {
    // The trailing spaces cover the time left that a longer earlier line printed, because the
    // printer draws each line over the last with \r.
    std::snprintf(line, sizeof line, " %d/%d 章  失败 %d  %.1f 章/秒             ", p.handled,
                  p.total, p.failed, rate);
  }
  return bar + line;
}

// One object per suspect chapter, in the report's order, holding its number, name and reason.
Json SuspectsJson(const library::DownloadReport& report) {
  Json list = Json::Array();
  for (const library::DownloadReport::Suspect& s : report.suspects) {
    list.Push(Json::Object().Add("number", s.number).Add("name", s.name).Add("reason", s.reason));
  }
  return list;
}

// The prefix and the chapter name go through Visible, so control characters in them reach stderr
// escaped.
void PrintSuspects(const library::DownloadReport& report, const std::string& prefix) {
  for (const library::DownloadReport::Suspect& s : report.suspects) {
    std::cerr << "tovi-cli: " << Visible(prefix) << "chapter " << s.number << " " << Visible(s.name)
              << ": suspect: " << s.reason << "\n";
  }
}

namespace {

// A download as the command line asks for it: the source as named there.
struct DownloadArgs {
  // Kept as typed. It is resolved only once the environment and its rule sources are loaded.
  std::string source;
  library::DownloadOrder order;
};

// The download ARGS ask for; std::nullopt with `error` (a usage error) when
// wrong.
std::optional<DownloadArgs> ReadOrder(const CommandArgs& args, std::string& error) {
  // The checks run in order: argument count, --threads, --format, --convert, then --name and
  // --author. The first one that fails sets `error`, so a bad --threads is reported even when
  // --name is also missing.
  DownloadArgs asked;
  library::DownloadOrder& order = asked.order;
  if (args.positional.size() != 2) {
    error = "download: needs SOURCE (1 to 10, or a rule source's key) and BOOKLINK, two arguments";
    return std::nullopt;
  }
  asked.source = args.positional[0];
  order.bookLink = args.positional[1];
  order.name = args.Value("--name");
  order.author = args.Value("--author");
  order.folder = args.Value("--dir");
  if (args.Has("--threads")) {
    const std::string text = args.Value("--threads");
    // The whole text must parse as an int in 1..1000. "8x" leaves `end` short, an empty value
    // fails the parse, and "0" fails the range.
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), order.threads);
    if (ec != std::errc() || end != text.data() + text.size() || order.threads < 1 ||
        order.threads > 1000) {
      error = "download: --threads must be 1 to 1000";
      return std::nullopt;
    }
  }
  if (args.Has("--format")) {
    const std::string text = args.Value("--format");
    order.format = download::ParseBookFormat(text);
    if (!order.format) {
      error = "download: --format must be txt or epub, not '" + text + "'";
      return std::nullopt;
    }
  }
  if (args.Has("--convert")) {
    const std::string text = args.Value("--convert");
    order.script = text::ParseScriptConversion(text);
    // An empty value or "none" is refused here whatever the parser makes of it, so --convert
    // passes only with a real conversion.
    if (!order.script || text.empty() || text == "none") {
      error = "download: --convert must be s2t or t2s, not '" + text + "'";
      return std::nullopt;
    }
  }
  order.fresh = args.Has("--fresh");
  // The later of --merge and --no-merge counts; merging is the default.
  order.merge = args.LastOf({"--merge", "--no-merge"}) != "--no-merge";
  if (order.name.empty() || order.author.empty()) {
    error = "download: --name NAME and --author AUTHOR are needed: they name the files";
    return std::nullopt;
  }
  return asked;
}

// Progress on stderr, in order, one chapter at a time: a bar drawn over
// itself on a terminal, the window's lines for a log or a script.
class ProgressPrinter {
 public:
  // Without a terminal, each progress text gets its own line. On a terminal, the bar is redrawn at
  // most every 100 ms. The last update (handled == total) is always drawn, so the bar ends
  // complete.
  void operator()(const download::DownloadJob::Progress& p) {
    if (!terminal_) {
      std::fprintf(stderr, "%s\n", p.text.c_str());
      return;
    }
    const auto now = std::chrono::steady_clock::now();
    if (p.handled < p.total && now - lastDrawn_ < std::chrono::milliseconds(100)) return;
    lastDrawn_ = now;
    // The \r returns to the start of the line, so each bar overwrites the one before.
    std::fprintf(stderr, "\r%s", ProgressBar(p, now - started_).c_str());
    std::fflush(stderr);
    drewBar_ = true;
  }
  // Ends the bar's line, when there is one.
  void Done() const {
    if (drewBar_) std::fprintf(stderr, "\n");
  }

 private:
  // Decided once, when the printer is made.
  const bool terminal_ = isatty(fileno(stderr)) != 0;
  const std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
  // Starting a second in the past lets the first update be drawn at once instead of waiting out
  // the 100 ms.
  std::chrono::steady_clock::time_point lastDrawn_ = started_ - std::chrono::seconds(1);
  bool drewBar_ = false;
};

// JSON mode writes a single object holding the book, the chapter count, the failed numbers, the
// suspects and the messages. Text mode writes the messages to stderr and the book to stdout, and
// only when there is a book.
void PrintReport(const library::DownloadReport& report, bool json) {
  if (json) {
    Json failed = Json::Array();
    for (int k : report.failed) failed.Push(k);
    PrintJson(Json::Object()
                  .Add("book", report.book)
                  .Add("chapters", report.chapters)
                  .Add("failed", failed)
                  .Add("suspect", SuspectsJson(report))
                  .Add("messages", MessagesJson(report.messages)));
    return;
  }
  PrintMessages(report.messages);
  if (!report.book.empty()) PrintLine(report.book);
  std::fflush(stdout);
}

}  // namespace

// Arguments are checked before the environment is loaded, so a usage error does not read settings
// or rule sources. The source is resolved against the loaded rules.
int RunDownload(const GlobalOptions& options, const CommandArgs& args) {
  std::string error;
  const std::optional<DownloadArgs> asked = ReadOrder(args, error);
  if (!asked) return UsageError(error);
  const Environment env = MakeEnvironment(options);
  const std::optional<sources::SourceId> source = FindSourceArg(env, asked->source);
  if (!source) return UnknownSource("download", asked->source);
  ProgressPrinter progress;
  const library::DownloadReport report =
      library::DownloadToShelf(env, *source, asked->order, std::ref(progress));
  // Ends the bar's line first, so the report does not start on the end of the bar.
  progress.Done();
  PrintReport(report, options.json);
  if (!report.shelfError.empty()) {
    std::cerr << "tovi-cli: the book is not on the shelf " << Visible(env.shelfPath) << ": "
              << Visible(report.shelfError) << "\n";
  }
  // Only couldNotRun fails the command. Failed chapters and a shelf error still exit with kExitOk;
  // the shelf error is only said on stderr.
  return report.couldNotRun ? kExitFailed : kExitOk;
}

}  // namespace cli
