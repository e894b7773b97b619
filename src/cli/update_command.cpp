// tovi-cli update [ID ... | all] [--check]: the shelf's books checked for
// new chapters and, without --check, brought up to date: the new chapters
// fetched, the chapters the book holds taken from it as they stand, and the
// book merged again in its format.

#include <QFileInfo>
#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <ctime>
#include <iostream>
#include <map>
#include <set>
#include <thread>

#include "cli/book_download.h"
#include "cli/commands.h"
#include "cli/output.h"
#include "config/settings_file.h"
#include "web/page_fetcher.h"
#include "web/url.h"

namespace cli {
namespace {

// Books of one host under way at once, and tries of a book's chapter list.
constexpr std::size_t kBooksAtOnce = 5;
constexpr int kListAttempts = 4;

// What became of one book.
struct BookUpdate {
  std::int64_t id = 0;
  std::string name;
  int fresh = 0;    // chapters in the list the book did not hold
  int fetched = 0;  // of those, fetched and written
  std::vector<int> failed;
  std::string book;
  std::string error;                 // why the book could not be checked or updated
  library::DownloadReport download;  // its download's report, for the suspect chapters
  // Chapters the book holds that the site no longer lists, kept.
  std::vector<download::UnlistedChapter> unlisted;
};

std::string ReasonOf(const common::Messages& messages, const std::string& otherwise) {
  std::string reason;
  for (const common::Message& m : messages) {
    if (m.icon != common::MessageIcon::kError && m.icon != common::MessageIcon::kStop) continue;
    if (!reason.empty()) reason += "\n";
    reason += m.text;
  }
  return reason.empty() ? otherwise : reason;
}

Json UnlistedJson(const std::vector<download::UnlistedChapter>& unlisted) {
  Json list = Json::Array();
  for (const download::UnlistedChapter& c : unlisted) {
    list.Push(Json::Object().Add("number", c.held).Add("name", c.name));
  }
  return list;
}

// Checks book `row` and, unless `checkOnly`, updates it; records what it
// found on `shelf`.
BookUpdate UpdateBook(const Environment& env, shelf::Shelf& shelf, const shelf::ShelfBook& row,
                      bool checkOnly, const std::string& host,
                      const library::DownloadSharing& sharing, text::ChineseScript script) {
  // `script` is the settings' choice, for a book whose own the shelf does
  // not know.
  BookUpdate update{.id = row.id, .name = row.name, .book = row.book};
  std::string error;
  const std::optional<std::vector<shelf::ShelfChapter>> contents = shelf.Contents(row.id, error);
  if (!contents) {
    update.error = "cannot read the shelf: " + error;
    return update;
  }
  web::PageFetcher fetcher(env.network);
  const sources::SiteContext site{fetcher, env.hosts, &env.rules};
  if (!sources::SourceExists(&env.rules, row.source)) {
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
  const std::optional<shelf::MergedBook> merged = shelf::MergedBookOf(row, *contents);
  // The book's own script, where the shelf knows it.
  if (const auto own = text::ParseScriptConversion(row.script); own && !row.script.empty()) {
    script = *own;
  }
  const int listed = static_cast<int>(list.rows.size());
  bool work = true;
  if (merged) {
    const download::BookRevision revision = download::ReviseBook(
        merged->chapters, shelf::EntriesOf(list.rows), !merged->WrittenIn(script));
    update.fresh = revision.fresh;
    update.unlisted = revision.unlisted;
    work = revision.fresh > 0 || revision.lacking > 0 || !revision.fetchAgain.empty();
  } else {
    update.fresh = shelf::NewChapters(row, merged, list.rows);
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

  library::DownloadOrder order;
  order.bookLink = row.link;
  order.name = row.name;
  order.author = row.author;
  order.folder = row.folder;
  order.format = download::ParseBookFormat(row.format).value_or(download::BookFormat::kText);
  order.script = script;
  const library::DownloadReport report = library::DownloadBook(
      env, row.source, order, list, merged ? &*merged : nullptr, nullptr, sharing);
  update.fetched = report.fetched;
  update.failed = report.failed;
  update.download.suspects = report.suspects;
  if (report.couldNotRun || report.book.empty()) {
    update.error = ReasonOf(report.messages, "the book could not be written");
    return update;
  }
  update.book = QFileInfo(QString::fromStdString(report.book)).absoluteFilePath().toStdString();
  shelf::DownloadRecord record = library::ShelfRecord(row.source, order, report);
  record.checkedAt = now;
  if (!shelf.RecordDownload(record, error)) update.error = "cannot write the shelf: " + error;
  return update;
}

// The books ARGS name: every one for none or "all"; nothing with `error`
// (a usage error) for an argument that is no ID.
std::optional<std::vector<std::int64_t>> ReadIds(const std::vector<std::string>& args,
                                                 std::string& error) {
  std::vector<std::int64_t> ids;
  if (args.empty() || (args.size() == 1 && args[0] == "all")) return ids;
  for (const std::string& arg : args) {
    std::int64_t id = 0;
    const auto [end, ec] = std::from_chars(arg.data(), arg.data() + arg.size(), id);
    if (ec != std::errc() || end != arg.data() + arg.size() || id < 1) {
      error = "update: takes the IDs of books on the shelf, or all, not '" + arg + "'";
      return std::nullopt;
    }
    if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
  }
  return ids;
}

}  // namespace

int RunUpdate(const GlobalOptions& options, const CommandArgs& args) {
  std::string error;
  const std::optional<std::vector<std::int64_t>> ids = ReadIds(args.positional, error);
  if (!ids) return UsageError(error);
  const bool checkOnly = args.Has("--check");
  const Environment env = MakeEnvironment(options);
  const std::string path = config::ShelfPath(env.settingsPath);

  std::vector<shelf::ShelfBook> books;
  std::vector<BookUpdate> updates;
  if (QFileInfo::exists(QString::fromStdString(path))) {
    std::unique_ptr<shelf::Shelf> opened = OpenShelf(path, ShelfUse::kRead);
    if (!opened) return kExitFailed;
    std::optional<std::vector<shelf::ShelfBook>> read = opened->Books(error);
    if (!read) {
      std::cerr << "tovi-cli: update: cannot read the shelf " << Visible(path) << ": "
                << Visible(error) << "\n";
      return kExitFailed;
    }
    books = std::move(*read);
  }
  if (!ids->empty()) {
    std::vector<shelf::ShelfBook> named;
    for (std::int64_t id : *ids) {
      const auto it = std::find_if(books.begin(), books.end(),
                                   [id](const shelf::ShelfBook& b) { return b.id == id; });
      if (it != books.end()) named.push_back(*it);
    }
    books = std::move(named);
  }

  // The books of each host a few at a time, the hosts at once. Every
  // request to a host, chapter list or chapter, goes through one window of
  // one politeness limiter, however many of its books are under way; books
  // in one folder plan their file names clear of each other's.
  // The settings are read once, here: the books' own folders and formats
  // stand, the script the settings choose goes for every book.
  library::DownloadOrder fromSettings;
  library::CompleteOrder(env, fromSettings);
  const text::ChineseScript script = fromSettings.script.value_or(text::ChineseScript::kAsWritten);
  download::HostLimiter limiter({.maxInFlight = library::DownloadOrder{}.threads});
  download::NamesInUse names;
  const library::DownloadSharing sharing{&limiter, &names};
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
        std::unique_ptr<shelf::Shelf> shelf = shelf::Shelf::Open(path, openError);
        for (std::size_t k = taken++; k < indexes.size(); k = taken++) {
          const std::size_t i = indexes[k];
          if (!shelf) {
            done[i] = {.id = books[i].id,
                       .name = books[i].name,
                       .book = books[i].book,
                       .error = "cannot use the shelf: " + openError};
            continue;
          }
          done[i] = UpdateBook(env, *shelf, books[i], checkOnly, host, sharing, script);
        }
      });
    }
  }
  for (std::thread& worker : workers) worker.join();

  // IDs not on the shelf come after, in the order named.
  for (std::int64_t id : *ids) {
    if (std::none_of(books.begin(), books.end(),
                     [id](const shelf::ShelfBook& b) { return b.id == id; })) {
      done.push_back({.id = id, .error = "no book " + std::to_string(id) + " on the shelf"});
    }
  }
  bool allChecked = true;
  Json list = Json::Array();
  for (const BookUpdate& u : done) {
    allChecked = allChecked && u.error.empty();
    if (options.json) {
      Json failed = Json::Array();
      for (int k : u.failed) failed.Push(k);
      list.Push(Json::Object()
                    .Add("id", static_cast<long long>(u.id))
                    .Add("name", u.name)
                    .Add("new", u.fresh)
                    .Add("fetched", u.fetched)
                    .Add("failed", failed)
                    .Add("suspect", SuspectsJson(u.download))
                    .Add("unlisted", UnlistedJson(u.unlisted))
                    .Add("book", u.book.empty() ? Json() : Json(u.book))
                    .Add("error", u.error.empty() ? Json() : Json(u.error)));
    } else if (u.error.empty()) {
      const std::string prefix = "update: book " + std::to_string(u.id) + " " + u.name + ": ";
      PrintSuspects(u.download, prefix);
      for (const download::UnlistedChapter& c : u.unlisted) {
        std::cerr << "tovi-cli: " << Visible(prefix) << "chapter " << c.held << " "
                  << Visible(c.name) << ": no longer in the site's list, kept in the book\n";
      }
      PrintFields({std::to_string(u.id), u.name, "new " + std::to_string(u.fresh),
                   "fetched " + std::to_string(u.fetched),
                   "failed " + std::to_string(u.failed.size()), u.book});
    } else {
      std::cerr << "tovi-cli: update: book " << u.id
                << (u.name.empty() ? "" : " " + Visible(u.name)) << ": " << Visible(u.error)
                << "\n";
    }
  }
  if (options.json) PrintJson(Json::Object().Add("books", list));
  std::fflush(stdout);
  return allChecked ? kExitOk : kExitFailed;
}

}  // namespace cli
