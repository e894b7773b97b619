/*
 * Runs one book's download, either step by step through BookDownload (Start, then Finish once the
 * job is idle, then Merge or Decline, then Record) or in one call through DownloadBook and
 * DownloadToShelf. Start builds the job's request from the order and the chapter list and, given a
 * book merged before, revises the request so that book's chapters are kept rather than fetched
 * again. Finish and Merge fill the DownloadReport from the job's completion and merge outcome.
 * DownloadToShelf completes the order from the settings, reads the list, finds the earlier book on
 * the shelf, runs DownloadBook and writes the shelf row.
 */
#include "library/book_download.h"

#include <QDir>
#include <QFileInfo>
#include <ctime>
#include <memory>
#include <utility>

#include "config/settings_file.h"
#include "download/worker_pool.h"
#include "sources/book_source.h"
#include "web/cover_fetcher.h"
#include "web/page_fetcher.h"

namespace library {

std::string AbsoluteFolder(const std::string& folder) {
  return QDir::toNativeSeparators(QDir(QString::fromStdString(folder)).absolutePath())
      .toStdString();
}

void CompleteOrder(const Library& library, DownloadOrder& order) {
  // Returns early when nothing is missing, so the settings file is read only when the order lacks
  // a folder, format or script.
  if (!order.folder.empty() && order.format && order.script) return;
  config::SettingsFile settings(library.settingsPath, config::DefaultDownloadFolder());
  if (order.folder.empty()) order.folder = settings.StoredDownloadRoot();
  // A stored download root that is empty falls back to the program's default folder.
  if (order.folder.empty()) order.folder = config::DefaultDownloadFolder();
  if (!order.format) {
    // A stored format that does not parse gives plain text, just as an unset one does.
    order.format = download::ParseBookFormat(settings.StoredBookFormat())
                       .value_or(download::BookFormat::kText);
  }
  if (!order.script) {
    order.script = text::ParseScriptConversion(settings.StoredBookScript())
                       .value_or(text::ChineseScript::kAsWritten);
  }
}

bool BookDownload::Start(const sources::SourceId& source, const DownloadOrder& order,
                         const sources::ChapterListOutcome& list, const MergedBook* earlier,
                         download::DownloadJob::ProgressSink progress,
                         const DownloadSharing& sharing) {
  source_ = source;
  order_ = order;
  report_ = {};
  report_.folder = order.folder;
  const download::BookFormat format = order.format.value_or(download::BookFormat::kText);
  // Drops the extension's first character, giving the short format name the report and the shelf
  // row keep; FindEarlierBook builds its lookup the same way, so the two match.
  report_.format = download::BookExtension(format) + 1;

  download::DownloadRequest request;
  request.downloadRoot = order.folder;
  request.bookName = order.name;
  request.author = order.author;
  request.source = source;
  request.rules = services_.rules;
  request.bookLink = order.bookLink;
  request.threads = order.threads;
  request.reservedPaths = config::ProgramFiles(services_.settingsPath);
  // Without `fresh` the job goes on from chapters already on disk.
  request.resume = !order.fresh;
  request.hostLimiter = sharing.limiter;
  request.namesInUse = sharing.names;
  request.format = format;
  request.script = order.script.value_or(text::ChineseScript::kAsWritten);
  // Asked for by the merge, off the GUI thread; what it uses outlives the
  // job.
  request.cover = [site = sources::SiteContext{services_.pages, services_.hosts, services_.rules},
                   &covers = services_.covers, source, order] {
    return sources::LoadBookCover(site, covers, source, order.bookLink, order.name, order.author);
  };
  request.chapters = EntriesOf(list.rows);
  request.listComplete = list.complete;
  if (earlier != nullptr) {
    // Chapters of the earlier book are fetched again when the order is fresh or the book was
    // written in another script than this request's; chapters the book holds that the list no
    // longer has are kept and reported as unlisted.
    report_.unlisted = download::ReviseRequest(request, earlier->path, earlier->chapters,
                                               order.fresh || !earlier->WrittenIn(request.script))
                           .unlisted;
  }
  // Counted after the revision, so this is the number of chapters the job was given.
  report_.chapters = static_cast<int>(request.chapters.size());
  // Kept so Finish can name suspect chapters by their number.
  chapters_ = request.chapters;
  if (!job_.Start(std::move(request), std::move(progress), report_.messages)) {
    // A failed start counts as couldNotRun only when there were chapters; with an empty list the
    // report just carries the messages.
    report_.couldNotRun = report_.chapters > 0;
    return false;
  }
  return true;
}

const download::DownloadJob::Completion& BookDownload::Finish() {
  completion_ = job_.Finish();
  report_.failed = completion_.failed;
  for (const auto& [k, why] : completion_.suspects) {
    // Suspects are numbered from 1, so suspect 3 is named from chapters_[2].
    report_.suspects.push_back({k, chapters_[static_cast<std::size_t>(k - 1)].name, why.Reason()});
  }
  report_.fetched = job_.ChaptersFetched();
  // A list read in part, or chapters the book would lose: no book.
  if (!completion_.ask) report_.couldNotRun = true;
  return completion_;
}

void BookDownload::Merge() {
  const download::DownloadJob::MergeOutcome merged = job_.Merge();
  report_.messages.insert(report_.messages.end(), merged.messages.begin(), merged.messages.end());
  if (merged.written) {
    report_.book = job_.BookPath();
    report_.contents = MergedContents(merged.parts, chapters_, completion_.suspects);
  }
  // Set from the merge alone, so a book Finish marked as not runnable that did get written ends
  // without the flag.
  report_.couldNotRun = !merged.written;
}

void BookDownload::Decline() {
  job_.ReleaseBook();
}

void BookDownload::Record(const std::string& shelfPath) {
  report_.shelfError.clear();
  std::unique_ptr<shelf::Shelf> opened = shelf::Shelf::Open(shelfPath, report_.shelfError);
  // The error is cleared first so an earlier call's error does not stay; when the shelf cannot be
  // opened, Open's reason stays in shelfError and no row is written.
  if (opened) opened->RecordDownload(ShelfRecord(source_, order_, report_), report_.shelfError);
}

std::optional<MergedBook> FindEarlierBook(const std::string& shelfPath,
                                          const sources::SourceId& source, const std::string& link,
                                          const std::string& folder, download::BookFormat format) {
  // A shelf file that does not exist yet simply means no earlier book; it is not opened.
  if (!QFileInfo::exists(QString::fromStdString(shelfPath))) return std::nullopt;
  std::string error;
  const std::unique_ptr<shelf::Shelf> opened = shelf::Shelf::OpenForReading(shelfPath, error);
  if (!opened) return std::nullopt;
  const std::optional<shelf::MergedRow> row = opened->FindMergedBook(
      source, link, AbsoluteFolder(folder), download::BookExtension(format) + 1, error);
  if (!row) return std::nullopt;
  return MergedBookOf(row->book, row->contents);
}

DownloadReport DownloadBook(const Library& library, const sources::SourceId& source,
                            const DownloadOrder& order, const sources::ChapterListOutcome& list,
                            const MergedBook* earlier, download::DownloadJob::ProgressSink progress,
                            const DownloadSharing& sharing) {
  // The fetchers, pool and job live only for this call; BookDownload holds references to them, so
  // it must not outlive it.
  const web::PageFetcher fetcher(library.network);
  const web::CoverFetcher covers(library.network);
  download::WorkerPool pool;
  download::DownloadJob job(pool, fetcher);
  BookDownload download({fetcher, covers, library.hosts, &library.rules, library.settingsPath},
                        job);
  if (!download.Start(source, order, list, earlier, std::move(progress), sharing)) {
    return download.report();
  }
  // Blocks the calling thread, checking every second until the job is idle.
  while (!job.WaitUntilIdle(1000)) {
  }
  const download::DownloadJob::Completion& completion = download.Finish();
  download.report().messages.push_back(completion.message);
  // The merge runs only when the job allows it and the order asked for a merged book; otherwise
  // the chapter files stay as they are.
  if (completion.ask && order.merge) download.Merge();
  return download.report();
}

shelf::DownloadRecord ShelfRecord(const sources::SourceId& source, const DownloadOrder& order,
                                  const DownloadReport& report) {
  // One time stamp serves as both the download time and, for an update, the check time.
  const auto now = static_cast<std::int64_t>(std::time(nullptr));
  // Downloaded and new chapters both come from the failures: 120 chapters with 3 failed record 117
  // downloaded and 3 new.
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
      .at = now,
      .contents = report.contents,
      // An update read the site's list: it counts as the book's check.
      .checkedAt = order.update ? std::optional<std::int64_t>(now) : std::nullopt,
      // What the book still lacks of the list, as a check would count it.
      .newChapters = static_cast<int>(report.failed.size())};
}

DownloadReport DownloadToShelf(const Library& library, const sources::SourceId& source,
                               DownloadOrder order, download::DownloadJob::ProgressSink progress) {
  // Done first: the format is dereferenced below and is set from here on.
  CompleteOrder(library, order);
  web::PageFetcher fetcher(library.network);
  const sources::SiteContext site{fetcher, library.hosts, &library.rules};
  const sources::ChapterListOutcome list = sources::SourceChapterList(site, source, order.bookLink);
  // When the list says to close the window, nothing is downloaded; the report has no chapters, so
  // no shelf row is written either.
  if (list.closeWindow) {
    DownloadReport report;
    report.folder = order.folder;
    report.format = *order.format == download::BookFormat::kEpub ? "epub" : "txt";
    report.messages = list.messages;
    return report;
  }
  // Without a merge the chapters are wanted as files: all are fetched.
  const std::optional<MergedBook> earlier =
      order.merge
          ? FindEarlierBook(library.shelfPath, source, order.bookLink, order.folder, *order.format)
          : std::nullopt;
  // The pointer into `earlier` stays valid because the optional lives until the function returns.
  DownloadReport report = DownloadBook(library, source, order, list, earlier ? &*earlier : nullptr,
                                       std::move(progress));
  // The list's messages go in front so they read before the download's.
  report.messages.insert(report.messages.begin(), list.messages.begin(), list.messages.end());
  // A book whose chapters were downloaded goes on the shelf, or its row is
  // brought up to date.
  if (report.chapters > 0 && !report.couldNotRun) {
    std::unique_ptr<shelf::Shelf> opened = shelf::Shelf::Open(library.shelfPath, report.shelfError);
    if (opened) opened->RecordDownload(ShelfRecord(source, order, report), report.shelfError);
  }
  return report;
}

}  // namespace library
