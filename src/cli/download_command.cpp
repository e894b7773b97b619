// tovi-cli download SOURCE BOOKLINK --name NAME --author AUTHOR
//                   [--threads N] [--dir FOLDER] [--format txt|epub]
//                   [--fresh] [--merge | --no-merge]

#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <mutex>

#include "cli/commands.h"
#include "cli/output.h"
#include "config/settings_file.h"
#include "download/download_job.h"
#include "download/worker_pool.h"
#include "sources/book_pages.h"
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

int RunDownload(const GlobalOptions& options) {
  std::vector<std::string> positional;
  std::string name, author, folder;
  int threads = 15;
  bool merge = true;
  bool fresh = false;
  std::optional<download::BookFormat> format;  // unset: the settings' choice
  const auto& args = options.args;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    auto value = [&](std::string& out) {
      if (i + 1 >= args.size()) return false;
      out = args[++i];
      return true;
    };
    if (arg == "--name" || arg == "--author" || arg == "--dir") {
      if (!value(arg == "--name" ? name : arg == "--author" ? author : folder)) {
        return UsageError("download: " + arg + " needs a value");
      }
    } else if (arg == "--threads") {
      std::string text;
      if (!value(text)) return UsageError("download: --threads needs a value");
      auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), threads);
      if (ec != std::errc() || end != text.data() + text.size() || threads < 1 || threads > 1000) {
        return UsageError("download: --threads must be 1 to 1000");
      }
    } else if (arg == "--format") {
      std::string text;
      if (!value(text)) return UsageError("download: --format needs a value: txt or epub");
      format = download::ParseBookFormat(text);
      if (!format) {
        return UsageError("download: --format must be txt or epub, not '" + text + "'");
      }
    } else if (arg == "--fresh") {
      fresh = true;
    } else if (arg == "--merge" || arg == "--no-merge") {
      merge = arg == "--merge";
    } else if (arg.starts_with("--")) {
      return UsageError("download: unknown option " + arg);
    } else {
      positional.push_back(arg);
    }
  }
  if (positional.size() != 2) {
    return UsageError("download: needs SOURCE (1 to 10) and BOOKLINK, two arguments");
  }
  const int source = ParseSource(positional[0]);
  if (source == 0) {
    return UsageError("download: SOURCE must be a source number from 1 to 10, not '" +
                      positional[0] + "'");
  }
  if (name.empty() || author.empty()) {
    return UsageError("download: --name NAME and --author AUTHOR are needed: they name the files");
  }

  const Environment env = MakeEnvironment(options);
  if (folder.empty() || !format) {
    config::SettingsFile settings(env.settingsPath, config::DefaultDownloadFolder());
    if (folder.empty()) folder = settings.StoredDownloadRoot();
    if (folder.empty()) folder = config::DefaultDownloadFolder();
    if (!format) {
      format = download::ParseBookFormat(settings.StoredBookFormat())
                   .value_or(download::BookFormat::kText);
    }
  }
  web::PageFetcher fetcher(env.network);
  web::CoverFetcher covers(env.network);
  const sources::ChapterListOutcome list =
      sources::RunChapterList({fetcher, env.hosts}, source, positional[1]);
  common::Messages messages = list.messages;

  download::WorkerPool pool;
  download::DownloadJob job(pool, fetcher);
  download::DownloadRequest request;
  request.downloadRoot = folder;
  request.bookName = name;
  request.author = author;
  request.source = source;
  request.bookLink = positional[1];
  request.threads = threads;
  request.reservedPaths = {env.settingsPath};
  request.resume = !fresh;
  request.format = *format;
  const sources::SiteContext site{fetcher, env.hosts};
  request.cover = [&] {
    return download::LoadBookCover(site, covers, source, positional[1], name, author);
  };
  if (!list.closeWindow) {
    for (const sources::ChapterRow& row : list.rows)
      request.chapters.push_back({row.name, row.link});
  }
  // The progress arrives in order, one chapter at a time: a bar drawn over
  // itself on a terminal, the window's lines for a log or a script.
  const bool terminal = isatty(fileno(stderr)) != 0;
  const auto started = std::chrono::steady_clock::now();
  auto lastDrawn = started - std::chrono::seconds(1);
  bool drewBar = false;
  auto progress = [&](const download::DownloadJob::Progress& p) {
    if (!terminal) {
      std::fprintf(stderr, "%s\n", p.text.c_str());
      return;
    }
    const auto now = std::chrono::steady_clock::now();
    if (p.handled < p.total && now - lastDrawn < std::chrono::milliseconds(100)) return;
    lastDrawn = now;
    std::fprintf(stderr, "\r%s", ProgressBar(p, now - started).c_str());
    std::fflush(stderr);
    drewBar = true;
  };
  std::string book;
  std::vector<int> failed;
  const int chapters = static_cast<int>(request.chapters.size());
  // A book with chapters that could not be downloaded or written at all
  // (the folder, the index, the book file) is a run that failed.
  bool couldNotRun = false;
  const bool running = !list.closeWindow && job.Start(std::move(request), progress, messages);
  if (!list.closeWindow && !running) couldNotRun = chapters > 0;
  if (running) {
    while (!job.WaitUntilIdle(1000)) {
    }
    if (drewBar) std::fprintf(stderr, "\n");
    const download::DownloadJob::Completion completion = job.Finish();
    failed = completion.failed;
    messages.push_back(completion.message);
    if (completion.ask && merge) {
      const download::DownloadJob::MergeOutcome merged = job.Merge();
      messages.insert(messages.end(), merged.messages.begin(), merged.messages.end());
      if (merged.written) book = job.BookPath();
      couldNotRun = !merged.written;
    }
  }

  if (options.json) {
    Json failedJson = Json::Array();
    for (int k : failed) failedJson.Push(k);
    PrintJson(Json::Object()
                  .Add("book", book)
                  .Add("chapters", chapters)
                  .Add("failed", failedJson)
                  .Add("messages", MessagesJson(messages)));
  } else {
    PrintMessages(messages);
    if (!book.empty()) PrintLine(book);
    std::fflush(stdout);
  }
  return couldNotRun ? kExitFailed : kExitOk;
}

}  // namespace cli
