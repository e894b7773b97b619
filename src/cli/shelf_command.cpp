// tovi-cli shelf [remove ID | scan FOLDER]: the bookshelf, the books on it
// taken off, and books downloaded before it put on.

#include <QDir>
#include <QFileInfo>
#include <charconv>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/output.h"
#include "config/settings_file.h"
#include "download/chapter_index.h"
#include "library/shelf_books.h"
#include "storage/file_io.h"

namespace cli {
namespace {

// "2026-12-13T21:51:18Z".
std::string IsoTime(std::int64_t seconds) {
  // Converts seconds since the epoch to UTC calendar fields and formats them as an ISO 8601 UTC
  // stamp. The result is 20 characters plus the terminator, so it fits the 32-byte buffer. For
  // example, 0 gives "1970-01-01T00:00:00Z".
  const std::time_t time = static_cast<std::time_t>(seconds);
  std::tm utc{};
  gmtime_r(&time, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

// Keys appear in the order they are added here. "checked" is null when the book was never checked,
// otherwise an IsoTime stamp. "read" is null without a reading place, otherwise {"chapter",
// "position"}. Failed chapter numbers become an array of JSON numbers.
Json BookJson(const shelf::ShelfBook& book) {
  Json failed = Json::Array();
  for (int k : book.failed) failed.Push(k);
  return Json::Object()
      .Add("id", static_cast<long long>(book.id))
      .Add("source", SourceJson(book.source))
      .Add("link", book.link)
      .Add("name", book.name)
      .Add("author", book.author)
      .Add("folder", book.folder)
      .Add("format", book.format)
      .Add("book", book.book)
      .Add("chapters", book.chapters)
      .Add("downloaded", book.downloaded)
      .Add("failed", failed)
      .Add("new", book.newChapters)
      .Add("checked", book.checkedAt ? Json(IsoTime(*book.checkedAt)) : Json())
      .Add("read", book.read ? Json::Object()
                                   .Add("chapter", book.read->chapter)
                                   .Add("position", static_cast<long long>(book.read->position))
                             : Json());
}

int ListShelf(const GlobalOptions& options, const std::string& path) {
  // No shelf yet: no book on it, and nothing made for the asking.
  const std::optional<std::vector<shelf::ShelfBook>> books = ReadShelf(path, "shelf: cannot read");
  // ReadShelf has already written the reason to stderr, so all that is left is the failing exit
  // status.
  if (!books) return kExitFailed;
  if (options.json) {
    Json list = Json::Array();
    for (const shelf::ShelfBook& book : *books) list.Push(BookJson(book));
    PrintJson(Json::Object().Add("books", list));
    return kExitOk;
  }
  // One TAB-separated record per book: ID, name, author, source text, downloaded/total (for
  // example "12/40"), new chapters, then the merged book's path, or the folder when there is no
  // merged book.
  for (const shelf::ShelfBook& book : *books) {
    PrintFields({std::to_string(book.id), book.name, book.author, book.source.Text(),
                 std::to_string(book.downloaded) + "/" + std::to_string(book.chapters),
                 std::to_string(book.newChapters), book.book.empty() ? book.folder : book.book});
  }
  std::fflush(stdout);
  return kExitOk;
}

// args[0] is "remove" and args[1] is the ID. The ID must be all digits with nothing after them,
// fit in int64 and be at least 1. "7" passes; "7x" fails the end check, "0" fails id < 1, and an
// overlong number fails with result_out_of_range.
int RemoveBook(const GlobalOptions& options, const std::string& path,
               const std::vector<std::string>& args) {
  std::int64_t id = 0;
  if (args.size() != 2)
    return UsageError("shelf: remove needs the ID of one book (tovi-cli shelf)");
  const auto [end, ec] = std::from_chars(args[1].data(), args[1].data() + args[1].size(), id);
  if (ec != std::errc() || end != args[1].data() + args[1].size() || id < 1) {
    return UsageError("shelf: remove needs a book's ID, a number, not '" + args[1] + "'");
  }
  // A missing shelf file is reported as the book not being on the shelf, before RemoveFromShelf is
  // ever called with that path.
  if (!QFileInfo::exists(QString::fromStdString(path))) {
    std::cerr << "tovi-cli: shelf: no book " << id << " on the shelf\n";
    return kExitFailed;
  }
  library::ShelfProblem problem;
  if (library::RemoveFromShelf(path, id, problem)) {
    // On success only JSON mode prints anything: {"removed": ID}. Plain mode stays silent.
    if (options.json) PrintJson(Json::Object().Add("removed", static_cast<long long>(id)));
    return kExitOk;
  }
  const std::string& error = problem.reason;
  // There are three kinds of failure: the shelf could not be opened; there is no reason at all,
  // which means no book has that ID; or a reason is given, which means the change could not be
  // written.
  if (problem.opening) {
    SayCannotUseShelf(path, problem);
  } else if (error.empty()) {
    std::cerr << "tovi-cli: shelf: no book " << id << " on the shelf\n";
  } else {
    std::cerr << "tovi-cli: shelf: cannot write " << Visible(path) << ": " << Visible(error)
              << "\n";
  }
  return kExitFailed;
}

// The book of an index file "NAME  AUTHOR.ini" in `folder`: its name and
// author from the file's name, its source and link from the index.
int ScanFolder(const GlobalOptions& options, const std::string& path, const std::string& folder) {
  const QDir dir(QString::fromStdString(folder));
  // The scan only starts once the folder is known to exist, before the shelf is opened.
  if (!dir.exists()) {
    std::cerr << "tovi-cli: shelf: no folder " << Visible(folder) << "\n";
    return kExitFailed;
  }
  library::ShelfProblem problem;
  const std::unique_ptr<shelf::Shelf> opened = library::OpenShelf(path, true, problem);
  if (!opened) {
    SayCannotUseShelf(path, problem);
    return kExitFailed;
  }
  Json added = Json::Array();
  int count = 0;
  // Only regular files matching *.ini are read, sorted by name, so books are recorded and printed
  // in that order.
  for (const QFileInfo& file : dir.entryInfoList({"*.ini"}, QDir::Files, QDir::Name)) {
    const std::string stem = file.completeBaseName().toStdString();
    // The name and author are split at the first double space: "Name  Author" gives "Name" and
    // "Author". completeBaseName drops only the last suffix, so "A.B  C.ini" gives the stem "A.B
    // C". Files with no double space are skipped without a message.
    const std::size_t gap = stem.find("  ");
    if (gap == std::string::npos) continue;
    // The index names its chapters: as many as it lists.
    constexpr int kMostChapters = 100000;
    std::string unread;
    const std::optional<download::BookIndex> index =
        download::ReadBookIndex(file.filePath().toStdString(), kMostChapters, unread);
    // An unreadable index is reported, but the scan goes on with the next file.
    if (!index) {
      std::cerr << "tovi-cli: shelf: cannot read " << Visible(file.filePath().toStdString()) << ": "
                << Visible(unread) << "\n";
    }
    // An index that names no source or book link cannot be put on the shelf, so it is skipped
    // silently.
    if (!index || index->book.source.IsNone() || index->book.bookLink.empty()) continue;
    int chapters = 0;
    for (const download::ChapterEntry& entry : index->chapters) {
      // Entries with neither a link nor a name are not counted as chapters.
      if (!entry.link.empty() || !entry.name.empty()) ++chapters;
    }
    std::string book;
    std::string format = "txt";
    // ".epub" is checked after ".txt", so when both exist the EPUB wins. extension + 1 drops the
    // dot, which leaves "epub". When neither exists, book stays empty and format stays "txt".
    for (const char* extension : {".txt", ".epub"}) {
      const QString merged = dir.filePath(QString::fromStdString(stem + extension));
      if (QFileInfo(merged).isFile()) {
        book = QDir::toNativeSeparators(merged).toStdString();
        format = extension + 1;
      }
    }
    std::vector<int> failed;
    // Each chapter from 1 up to the count that the index has not recorded as written counts as
    // failed. With 5 chapters and written {1, 2, 4}, failed is [3, 5].
    for (int k = 1; k <= chapters; ++k) {
      if (!index->written.contains(k)) failed.push_back(k);
    }
    shelf::DownloadRecord record{
        .source = index->book.source,
        .link = index->book.bookLink,
        .name = stem.substr(0, gap),
        .author = stem.substr(gap + 2),
        .folder = QDir::toNativeSeparators(dir.absolutePath()).toStdString(),
        .format = format,
        .book = book,
        .chapters = chapters,
        .downloaded = static_cast<int>(index->written.size()),
        .failed = failed,
        .at = static_cast<std::int64_t>(file.lastModified().toSecsSinceEpoch())};
    std::string error;
    // What the shelf knows of a book it has stays as it is.
    const std::optional<std::int64_t> id = opened->RecordFound(record, error);
    // The first write failure ends the scan with a failing status. Books recorded before it stay
    // on the shelf, and the JSON list is not printed.
    if (!id) {
      std::cerr << "tovi-cli: shelf: cannot write " << path << ": " << error << "\n";
      return kExitFailed;
    }
    ++count;
    added.Push(static_cast<long long>(*id));
    // Plain mode prints each book as soon as it is recorded: its ID, name and author.
    if (!options.json) PrintFields({std::to_string(*id), record.name, record.author});
  }
  if (options.json) PrintJson(Json::Object().Add("added", added));
  std::fflush(stdout);
  return kExitOk;
}

}  // namespace

// Both the path and the reason go through Visible, so neither can break the line or drive the
// terminal.
void SayCannotUseShelf(const std::string& path, const library::ShelfProblem& problem) {
  std::cerr << "tovi-cli: cannot use the shelf " << Visible(path) << ": " << Visible(problem.reason)
            << "\n";
}

// Returns the books, or writes one stderr line and returns nothing. An opening problem gets the
// shared "cannot use the shelf" line. Any other problem uses the caller's `what`, such as "shelf:
// cannot read", followed by the path and the reason.
std::optional<std::vector<shelf::ShelfBook>> ReadShelf(const std::string& path,
                                                       const std::string& what) {
  library::ShelfProblem problem;
  std::optional<std::vector<shelf::ShelfBook>> books = library::ShelfBooks(path, problem);
  if (books) return books;
  if (problem.opening) {
    SayCannotUseShelf(path, problem);
  } else {
    std::cerr << "tovi-cli: " << what << " " << Visible(path) << ": " << Visible(problem.reason)
              << "\n";
  }
  return std::nullopt;
}

int RunShelf(const GlobalOptions& options, const CommandArgs& args) {
  const std::vector<std::string>& positional = args.positional;
  // The shelf file sits beside the settings file: the one given in the options, or the default one
  // when none is given.
  const std::string settings =
      options.settingsPath.empty() ? config::DefaultSettingsPath() : options.settingsPath;
  const std::string path = config::ShelfPath(settings);
  if (positional.empty()) return ListShelf(options, path);
  if (positional[0] == "remove") return RemoveBook(options, path, positional);
  if (positional[0] == "scan") {
    // "scan" takes exactly one FOLDER; "remove" checks its own argument count inside RemoveBook.
    if (positional.size() != 2) return UsageError("shelf: scan needs one FOLDER");
    return ScanFolder(options, path, positional[1]);
  }
  return UsageError("shelf: unknown subcommand '" + positional[0] +
                    "': shelf lists the books, shelf remove ID takes one off, shelf scan FOLDER "
                    "puts on those downloaded there");
}

}  // namespace cli
