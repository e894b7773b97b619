#include "library/shelf_update.h"

#include <QFileInfo>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <map>
#include <memory>
#include <optional>
#include <thread>

#include "sources/book_source.h"
#include "web/page_fetcher.h"
#include "web/url.h"

namespace library {
namespace {

// Books of one host under way at once, and tries of a book's chapter list.
constexpr std::size_t kBooksAtOnce = 5;
constexpr int kListAttempts = 4;

std::string ReasonOf(const common::Messages& messages, const std::string& otherwise) {
  std::string reason;
  for (const common::Message& m : messages) {
    if (m.icon != common::MessageIcon::kError && m.icon != common::MessageIcon::kStop) continue;
    if (!reason.empty()) reason += "\n";
    reason += m.text;
  }
  return reason.empty() ? otherwise : reason;
}

// Checks book `row` and, unless `checkOnly`, updates it; records what it
// found on `shelf`.
BookUpdate UpdateBook(const Library& library, shelf::Shelf& shelf, const shelf::ShelfBook& row,
                      bool checkOnly, const std::string& host, const DownloadSharing& sharing,
                      text::ChineseScript script) {
  // `script` is the settings' choice, for a book whose own the shelf does
  // not know.
  BookUpdate update{.id = row.id, .name = row.name, .book = row.book};
  std::string error;
  const std::optional<std::vector<shelf::ShelfChapter>> contents = shelf.Contents(row.id, error);
  if (!contents) {
    update.error = "cannot read the shelf: " + error;
    return update;
  }
  web::PageFetcher fetcher(library.network);
  const sources::SiteContext site{fetcher, library.hosts, &library.rules};
  if (!sources::SourceExists(&library.rules, row.source)) {
    update.error = "its source " + row.source.Text() + " is not loaded";
    return update;
  }
  // The list through the host's window too; one that cannot be had counts
  // as a refusal (a busy site) and is asked for again after a pause.
  sources::ChapterListOutcome list;
  std::chrono::milliseconds pause(500);
  for (int attempt = 1;; ++attempt) {
    if (!sharing.limiter->Acquire(host)) break;
    list = sources::SourceChapterList(site, row.source, row.link);
    const bool good = !list.closeWindow && !list.rows.empty() && list.complete;
    sharing.limiter->Release(host, good ? download::HostLimiter::Answer::kGood
                                        : download::HostLimiter::Answer::kRefused);
    if (good || attempt >= kListAttempts) break;
    std::this_thread::sleep_for(pause);
    pause *= 2;
  }
  if (list.closeWindow || list.rows.empty()) {
    update.error = ReasonOf(list.messages, "the chapter list is empty");
    return update;
  }
  // A list read in part says nothing of what the site no longer has.
  if (!list.complete) {
    update.error = "the chapter list could not be read whole";
    for (const common::Message& m : list.messages) update.error += "\n" + m.text;
    return update;
  }
  const std::optional<MergedBook> merged = MergedBookOf(row, *contents);
  // The book's own script, where the shelf knows it.
  if (const auto own = text::ParseScriptConversion(row.script); own && !row.script.empty()) {
    script = *own;
  }
  const int listed = static_cast<int>(list.rows.size());
  bool work = true;
  if (merged) {
    const download::BookRevision revision =
        download::ReviseBook(merged->chapters, EntriesOf(list.rows), !merged->WrittenIn(script));
    update.fresh = revision.fresh;
    update.unlisted = revision.unlisted;
    work = revision.fresh > 0 || revision.lacking > 0 || !revision.fetchAgain.empty();
  } else {
    update.fresh = NewChapters(row, merged, list.rows);
    work = update.fresh > 0;
  }
  const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
  const bool bookThere = !row.book.empty() && QFileInfo(QString::fromStdString(row.book)).isFile();
  if (checkOnly || (!work && bookThere)) {
    if (!shelf.RecordCheck(row.id, listed, update.fresh, now, error)) {
      update.error =
          error.empty() ? "it is no longer on the shelf" : "cannot write the shelf: " + error;
    }
    return update;
  }

  DownloadOrder order;
  order.bookLink = row.link;
  order.name = row.name;
  order.author = row.author;
  order.folder = row.folder;
  order.format = download::ParseBookFormat(row.format).value_or(download::BookFormat::kText);
  order.script = script;
  order.update = true;
  const DownloadReport report =
      DownloadBook(library, row.source, order, list, merged ? &*merged : nullptr, nullptr, sharing);
  update.fetched = report.fetched;
  update.failed = report.failed;
  update.download.suspects = report.suspects;
  if (report.couldNotRun || report.book.empty()) {
    update.error = ReasonOf(report.messages, "the book could not be written");
    return update;
  }
  update.book = QFileInfo(QString::fromStdString(report.book)).absoluteFilePath().toStdString();
  shelf::DownloadRecord record = ShelfRecord(row.source, order, report);
  if (!shelf.RecordDownload(record, error)) update.error = "cannot write the shelf: " + error;
  return update;
}

}  // namespace

std::vector<BookUpdate> UpdateShelfBooks(const Library& library,
                                         const std::vector<shelf::ShelfBook>& books,
                                         bool checkOnly) {
  // The books of each host a few at a time, the hosts at once. Every
  // request to a host, chapter list or chapter, goes through one window of
  // one politeness limiter, however many of its books are under way; books
  // in one folder plan their file names clear of each other's.
  // The settings are read once, here: the books' own folders and formats
  // stand, the script the settings choose goes for every book.
  DownloadOrder fromSettings;
  CompleteOrder(library, fromSettings);
  const text::ChineseScript script = fromSettings.script.value_or(text::ChineseScript::kAsWritten);
  download::HostLimiter limiter({.maxInFlight = DownloadOrder{}.threads});
  download::NamesInUse names;
  const DownloadSharing sharing{&limiter, &names};
  std::map<std::string, std::vector<std::size_t>> byHost;
  for (std::size_t i = 0; i < books.size(); ++i) {
    byHost[web::UrlHost(books[i].link, true)].push_back(i);
  }
  std::vector<BookUpdate> done(books.size());
  std::vector<std::thread> workers;
  std::vector<std::unique_ptr<std::atomic<std::size_t>>> next;
  for (const auto& [host, indexes] : byHost) {
    next.push_back(std::make_unique<std::atomic<std::size_t>>(0));
    const std::size_t atOnce = std::min<std::size_t>(kBooksAtOnce, indexes.size());
    for (std::size_t w = 0; w < atOnce; ++w) {
      workers.emplace_back([&, &indexes = indexes, &taken = *next.back(), host = host] {
        std::string openError;
        std::unique_ptr<shelf::Shelf> shelf = shelf::Shelf::Open(library.shelfPath, openError);
        for (std::size_t k = taken++; k < indexes.size(); k = taken++) {
          const std::size_t i = indexes[k];
          if (!shelf) {
            done[i] = {.id = books[i].id,
                       .name = books[i].name,
                       .book = books[i].book,
                       .error = "cannot use the shelf: " + openError};
            continue;
          }
          done[i] = UpdateBook(library, *shelf, books[i], checkOnly, host, sharing, script);
        }
      });
    }
  }
  for (std::thread& worker : workers) worker.join();

  return done;
}

}  // namespace library
