// tovi-cli download SOURCE BOOKLINK --name NAME --author AUTHOR
//                   [--threads N] [--dir FOLDER] [--format txt|epub] [--convert s2t|t2s]
//                   [--fresh] [--merge | --no-merge]

#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <functional>
#include <iostream>
#include <optional>

#include "cli/book_download.h"
#include "cli/commands.h"
#include "cli/output.h"
#include "config/settings_file.h"
#include "download/download_job.h"
#include "download/worker_pool.h"
#include "sources/book_source.h"
#include "text/chinese_script.h"
#include "web/cover_fetcher.h"
#include "web/page_fetcher.h"

namespace cli {

std::string ProgressBar(const download::DownloadJob::Progress& p,
                        std::chrono::steady_clock::duration elapsed) {
  constexpr int kWidth = 24;
  const int filled = p.total > 0 ? p.handled * kWidth / p.total : kWidth;
  std::string bar = "[" + std::string(static_cast<std::size_t>(filled), '#') +
                    std::string(static_cast<std::size_t>(kWidth - filled), '.') + "]";
  const double seconds = std::chrono::duration<double>(elapsed).count();
  const double rate = seconds > 0 ? p.handled / seconds : 0;
  char line[160];
  if (rate > 0 && p.handled < p.total) {
    const long left = std::lround((p.total - p.handled) / rate);
    std::snprintf(line, sizeof line, " %d/%d 章  失败 %d  %.1f 章/秒  剩余 %ld:%02ld ", p.handled,
                  p.total, p.failed, rate, left / 60, left % 60);
  } else {
    std::snprintf(line, sizeof line, " %d/%d 章  失败 %d  %.1f 章/秒             ", p.handled,
                  p.total, p.failed, rate);
  }
  return bar + line;
}

std::string AbsoluteFolder(const std::string& folder) {
  return QDir::toNativeSeparators(QDir(QString::fromStdString(folder)).absolutePath())
      .toStdString();
}

void CompleteOrder(const Environment& env, DownloadOrder& order) {
  if (!order.folder.empty() && order.format && order.script) return;
  config::SettingsFile settings(env.settingsPath, config::DefaultDownloadFolder());
  if (order.folder.empty()) order.folder = settings.StoredDownloadRoot();
  if (order.folder.empty()) order.folder = config::DefaultDownloadFolder();
  if (!order.format) {
    order.format = download::ParseBookFormat(settings.StoredBookFormat())
                       .value_or(download::BookFormat::kText);
  }
  if (!order.script) {
    order.script = text::ParseScriptConversion(settings.StoredBookScript())
                       .value_or(text::ChineseScript::kAsWritten);
  }
}

DownloadReport DownloadBook(const Environment& env, const sources::SourceId& source,
                            const DownloadOrder& order, const sources::ChapterListOutcome& list,
                            const shelf::MergedBook* earlier,
                            download::DownloadJob::ProgressSink progress,
                            const DownloadSharing& sharing) {
  web::PageFetcher fetcher(env.network);
  web::CoverFetcher covers(env.network);
  const sources::SiteContext site{fetcher, env.hosts, &env.rules};
  DownloadReport report;
  report.folder = order.folder;
  const download::BookFormat format = order.format.value_or(download::BookFormat::kText);
  report.format = format == download::BookFormat::kEpub ? "epub" : "txt";

  download::WorkerPool pool;
  download::DownloadJob job(pool, fetcher);
  download::DownloadRequest request;
  request.downloadRoot = order.folder;
  request.bookName = order.name;
  request.author = order.author;
  request.source = source;
  request.rules = &env.rules;
  request.bookLink = order.bookLink;
  request.threads = order.threads;
  request.reservedPaths = config::ProgramFiles(env.settingsPath);
  request.resume = !order.fresh;
  request.hostLimiter = sharing.limiter;
  request.namesInUse = sharing.names;
  request.format = format;
  request.script = order.script.value_or(text::ChineseScript::kAsWritten);
  request.cover = [&] {
    return sources::LoadBookCover(site, covers, source, order.bookLink, order.name, order.author);
  };
  request.chapters = shelf::EntriesOf(list.rows);
  request.listComplete = list.complete;
  if (earlier != nullptr) {
    report.unlisted = download::ReviseRequest(request, earlier->path, earlier->chapters,
                                              order.fresh || !earlier->WrittenIn(request.script))
                          .unlisted;
  }
  report.chapters = static_cast<int>(request.chapters.size());
  const std::vector<download::ChapterEntry> chapters = request.chapters;

  if (!job.Start(std::move(request), std::move(progress), report.messages)) {
    report.couldNotRun = report.chapters > 0;
    return report;
  }
  while (!job.WaitUntilIdle(1000)) {
  }
  const download::DownloadJob::Completion completion = job.Finish();
  report.failed = completion.failed;
  for (const auto& [k, why] : completion.suspects) {
    report.suspects.push_back({k, chapters[static_cast<std::size_t>(k - 1)].name, why.Reason()});
  }
  report.fetched = job.ChaptersFetched();
  report.messages.push_back(completion.message);
  // A list read in part, or chapters the book would lose: no book.
  if (!completion.ask) {
    report.couldNotRun = true;
    return report;
  }
  if (order.merge) {
    const download::DownloadJob::MergeOutcome merged = job.Merge();
    report.messages.insert(report.messages.end(), merged.messages.begin(), merged.messages.end());
    if (merged.written) {
      report.book = job.BookPath();
      report.contents = shelf::MergedContents(merged.parts, chapters, completion.suspects);
    }
    report.couldNotRun = !merged.written;
  }
  return report;
}

Json SuspectsJson(const DownloadReport& report) {
  Json list = Json::Array();
  for (const DownloadReport::Suspect& s : report.suspects) {
    list.Push(Json::Object().Add("number", s.number).Add("name", s.name).Add("reason", s.reason));
  }
  return list;
}

void PrintSuspects(const DownloadReport& report, const std::string& prefix) {
  for (const DownloadReport::Suspect& s : report.suspects) {
    std::cerr << "tovi-cli: " << Visible(prefix) << "chapter " << s.number << " " << Visible(s.name)
              << ": suspect: " << s.reason << "\n";
  }
}

shelf::DownloadRecord ShelfRecord(const sources::SourceId& source, const DownloadOrder& order,
                                  const DownloadReport& report) {
  return {
      .source = source,
      .link = order.bookLink,
      .name = order.name,
      .author = order.author,
      .folder = AbsoluteFolder(report.folder),
      .format = report.format,
      .script = shelf::ScriptName(order.script.value_or(text::ChineseScript::kAsWritten)),
      .book = report.book.empty()
                  ? std::string()
                  : QFileInfo(QString::fromStdString(report.book)).absoluteFilePath().toStdString(),
      .chapters = report.chapters,
      .downloaded = report.chapters - static_cast<int>(report.failed.size()),
      .failed = report.failed,
      .at = static_cast<std::int64_t>(std::time(nullptr)),
      .contents = report.contents};
}

namespace {

// The order in ARGS; std::nullopt with `error` (a usage error) when wrong.
std::optional<DownloadOrder> ReadOrder(const CommandArgs& args, std::string& error) {
  DownloadOrder order;
  if (args.positional.size() != 2) {
    error = "download: needs SOURCE (1 to 10, or a rule source's key) and BOOKLINK, two arguments";
    return std::nullopt;
  }
  order.source = args.positional[0];
  order.bookLink = args.positional[1];
  order.name = args.Value("--name");
  order.author = args.Value("--author");
  order.folder = args.Value("--dir");
  if (args.Has("--threads")) {
    const std::string text = args.Value("--threads");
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
  return order;
}

// Progress on stderr, in order, one chapter at a time: a bar drawn over
// itself on a terminal, the window's lines for a log or a script.
class ProgressPrinter {
 public:
  void operator()(const download::DownloadJob::Progress& p) {
    if (!terminal_) {
      std::fprintf(stderr, "%s\n", p.text.c_str());
      return;
    }
    const auto now = std::chrono::steady_clock::now();
    if (p.handled < p.total && now - lastDrawn_ < std::chrono::milliseconds(100)) return;
    lastDrawn_ = now;
    std::fprintf(stderr, "\r%s", ProgressBar(p, now - started_).c_str());
    std::fflush(stderr);
    drewBar_ = true;
  }
  // Ends the bar's line, when there is one.
  void Done() const {
    if (drewBar_) std::fprintf(stderr, "\n");
  }

 private:
  const bool terminal_ = isatty(fileno(stderr)) != 0;
  const std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point lastDrawn_ = started_ - std::chrono::seconds(1);
  bool drewBar_ = false;
};

// Where the command line's download goes, in its format and script.
DownloadReport Download(const Environment& env, const sources::SourceId& source,
                        DownloadOrder order) {
  CompleteOrder(env, order);
  web::PageFetcher fetcher(env.network);
  const sources::SiteContext site{fetcher, env.hosts, &env.rules};
  const sources::ChapterListOutcome list = sources::SourceChapterList(site, source, order.bookLink);
  if (list.closeWindow) {
    DownloadReport report;
    report.folder = order.folder;
    report.format = *order.format == download::BookFormat::kEpub ? "epub" : "txt";
    report.messages = list.messages;
    return report;
  }
  // A book the shelf holds merged in this folder and format: its chapters
  // are taken from it, not fetched again (unless --fresh).
  std::optional<shelf::MergedBook> earlier;
  const std::string shelfPath = config::ShelfPath(env.settingsPath);
  // Without a merge the chapters are wanted as files: all are fetched.
  if (order.merge && QFileInfo::exists(QString::fromStdString(shelfPath))) {
    std::string error;
    if (const std::unique_ptr<shelf::Shelf> opened =
            shelf::Shelf::OpenForReading(shelfPath, error)) {
      earlier = opened->FindMergedBook(source, order.bookLink, AbsoluteFolder(order.folder),
                                       download::BookExtension(*order.format) + 1, error);
    }
  }
  ProgressPrinter progress;
  DownloadReport report =
      DownloadBook(env, source, order, list, earlier ? &*earlier : nullptr, std::ref(progress));
  progress.Done();
  report.messages.insert(report.messages.begin(), list.messages.begin(), list.messages.end());
  return report;
}

void PrintReport(const DownloadReport& report, bool json) {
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

int RunDownload(const GlobalOptions& options, const CommandArgs& args) {
  std::string error;
  std::optional<DownloadOrder> order = ReadOrder(args, error);
  if (!order) return UsageError(error);
  const Environment env = MakeEnvironment(options);
  const std::optional<sources::SourceId> source = FindSourceArg(env, order->source);
  if (!source) return UnknownSource("download", order->source);
  const DownloadReport report = Download(env, *source, *order);
  PrintReport(report, options.json);
  // A book whose chapters were downloaded goes on the shelf, or its row is
  // brought up to date.
  if (report.chapters > 0 && !report.couldNotRun) {
    const std::string path = config::ShelfPath(env.settingsPath);
    std::string shelfError;
    std::unique_ptr<shelf::Shelf> opened = shelf::Shelf::Open(path, shelfError);
    const shelf::DownloadRecord record = ShelfRecord(*source, *order, report);
    if (!opened || !opened->RecordDownload(record, shelfError)) {
      std::cerr << "tovi-cli: the book is not on the shelf " << Visible(path) << ": "
                << Visible(shelfError) << "\n";
    }
  }
  return report.couldNotRun ? kExitFailed : kExitOk;
}

}  // namespace cli
