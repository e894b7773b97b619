#include "shelf/shelf.h"

#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <utility>

#if __has_include(<unistd.h>)
#include <fcntl.h>
#include <unistd.h>
#define TOVI_POSIX_FILES 1
#endif

namespace shelf {
namespace {

constexpr int kBusyMilliseconds = 10000;

// Why the database at `path`, the files SQLite keeps beside it or its
// folder cannot be written, as the system says it; empty when nothing
// says so. Asked without opening them: closing a descriptor of the
// database would drop the locks SQLite holds on it.
std::string WhyNotWritable(const std::string& path) {
#ifdef TOVI_POSIX_FILES
  for (const std::string& file : ShelfFiles(path)) {
    if (::faccessat(AT_FDCWD, file.c_str(), W_OK, AT_EACCESS) != 0 && errno != ENOENT) {
      return std::strerror(errno);
    }
  }
  std::filesystem::path folder = std::filesystem::path(path).parent_path();
  if (folder.empty()) folder = ".";
  if (::faccessat(AT_FDCWD, folder.c_str(), W_OK, AT_EACCESS) != 0) return std::strerror(errno);
#else
  (void)path;
#endif
  return {};
}

// Why the last call on `db` failed, for the user: the system's reason
// ("No space left on device", "Read-only file system", "Permission
// denied") where the system refused, else SQLite's own text. SQLite keeps
// the errno of its last failing system call; a refusal to open or write
// that it took for a missing file, or met as a read-only connection, is
// asked of the file system. `path` names the database where `db` cannot
// (an open that failed).
std::string ErrorText(sqlite3* db, const std::string& path = {}) {
  const int code = sqlite3_extended_errcode(db) & 0xff;
  if (code == SQLITE_FULL) return std::strerror(ENOSPC);
  const bool system = code == SQLITE_IOERR || code == SQLITE_CANTOPEN;
  const int systemError = system ? sqlite3_system_errno(db) : 0;
  if (systemError != 0 && systemError != ENOENT) return std::strerror(systemError);
  if (system || code == SQLITE_READONLY) {
    const char* file = sqlite3_db_filename(db, "main");
    if (std::string why = WhyNotWritable(file && *file ? file : path); !why.empty()) return why;
    if (systemError != 0) return std::strerror(systemError);
  }
  return sqlite3_errmsg(db);
}

// "file:///books/%E4%B9%A6?immutable=1": a URI that SQLite reads as a file
// no one changes, so that it needs no lock and no file beside it.
std::string ImmutableUri(const std::string& path) {
  std::error_code ignored;
  std::string absolute = std::filesystem::absolute(path, ignored).generic_string();
  if (absolute.empty()) absolute = path;
  if (!absolute.starts_with('/')) absolute.insert(0, "/");
  std::string uri = "file://";
  for (const unsigned char c : absolute) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' ||
        c == '-' || c == '.' || c == '_' || c == '~') {
      uri += static_cast<char>(c);
    } else {
      char escaped[4];
      std::snprintf(escaped, sizeof escaped, "%%%02X", c);
      uri += escaped;
    }
  }
  return uri + "?immutable=1";
}

// The version-1 schema: one row per book, its source and link unique; an
// id is never given again once its book is taken off.
const char* const kSchemaV1 =
    "CREATE TABLE books ("
    "  id INTEGER PRIMARY KEY AUTOINCREMENT,"
    "  source TEXT NOT NULL,"
    "  link TEXT NOT NULL,"
    "  name TEXT NOT NULL,"
    "  author TEXT NOT NULL,"
    "  folder TEXT NOT NULL,"
    "  format TEXT NOT NULL,"
    "  book TEXT NOT NULL,"
    "  chapters INTEGER NOT NULL DEFAULT 0,"
    "  downloaded INTEGER NOT NULL DEFAULT 0,"
    "  failed TEXT NOT NULL DEFAULT '',"
    "  downloaded_at INTEGER,"
    "  checked_at INTEGER,"
    "  new_chapters INTEGER NOT NULL DEFAULT 0,"
    "  read_chapter INTEGER,"
    "  read_position INTEGER,"
    "  UNIQUE (source, link));";

// Version 2: a merged book's chapters and where each lies in its file
// (offset, size and crc all null for a chapter with only its name there).
const char* const kSchemaV2 =
    "CREATE TABLE chapters ("
    "  book INTEGER NOT NULL REFERENCES books (id) ON DELETE CASCADE,"
    "  number INTEGER NOT NULL,"
    "  name TEXT NOT NULL,"
    "  link TEXT NOT NULL,"
    "  offset INTEGER,"
    "  size INTEGER,"
    "  crc INTEGER,"
    "  PRIMARY KEY (book, number)) WITHOUT ROWID;";

// Version 3: why a chapter may not be the chapter (null when nothing is amiss).
const char* const kSchemaV3 = "ALTER TABLE chapters ADD COLUMN suspect TEXT;";

// Version 4: the script the book is written in (null when not known).
const char* const kSchemaV4 = "ALTER TABLE books ADD COLUMN script TEXT;";

// A prepared statement that finalizes itself. A value that cannot be bound
// (longer than SQLite takes, say) fails the statement: Step then runs
// nothing and returns that failure, and Error says why, rather than the
// statement running with the value left out (null).
class Statement {
 public:
  Statement(sqlite3* db, const char* sql) : db_(db) {
    sqlite3_prepare_v2(db, sql, -1, &statement_, nullptr);
  }
  ~Statement() { sqlite3_finalize(statement_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  bool ok() const { return statement_ != nullptr; }
  void Bind(int index, const std::string& text) {
    Check(sqlite3_bind_text64(statement_, index, text.data(), text.size(), SQLITE_TRANSIENT,
                              SQLITE_UTF8));
  }
  void Bind(int index, std::int64_t number) {
    Check(sqlite3_bind_int64(statement_, index, number));
  }
  // Binds anew: the statement reset, every value cleared, a failed bind
  // forgotten.
  void Reset() {
    sqlite3_reset(statement_);
    sqlite3_clear_bindings(statement_);
    bindCode_ = SQLITE_OK;
    bindError_.clear();
  }
  // SQLITE_ROW, SQLITE_DONE or why not, as sqlite3_step.
  int Step() { return bindCode_ != SQLITE_OK ? bindCode_ : sqlite3_step(statement_); }
  // Why the statement failed (a bind or a step), for the user.
  std::string Error() const { return bindCode_ != SQLITE_OK ? bindError_ : ErrorText(db_); }
  std::string Text(int column) const {
    const auto* text = sqlite3_column_text(statement_, column);
    return text ? std::string(reinterpret_cast<const char*>(text),
                              static_cast<std::size_t>(sqlite3_column_bytes(statement_, column)))
                : std::string();
  }
  std::int64_t Number(int column) const { return sqlite3_column_int64(statement_, column); }
  std::optional<std::int64_t> MaybeNumber(int column) const {
    if (sqlite3_column_type(statement_, column) == SQLITE_NULL) return std::nullopt;
    return Number(column);
  }

 private:
  // Keeps the first failed bind; SQLite forgets it at the next bind.
  void Check(int code) {
    if (code == SQLITE_OK || bindCode_ != SQLITE_OK) return;
    bindCode_ = code;
    bindError_ = ErrorText(db_);
  }

  sqlite3* db_;
  sqlite3_stmt* statement_ = nullptr;
  int bindCode_ = SQLITE_OK;
  std::string bindError_;
};

std::string NewerSchema(int version) {
  return "its schema is version " + std::to_string(version) + ", newer than this program's (" +
         std::to_string(kSchemaVersion) + "): it is left as it is";
}

// Runs `sql` (statements without results); false with `error` set.
bool Execute(sqlite3* db, const char* sql, std::string& error) {
  if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK) return true;
  error = ErrorText(db);
  return false;
}

// The database's user_version; nothing with `error` when it cannot be read
// (a file that is no database, say).
std::optional<int> UserVersion(sqlite3* db, std::string& error) {
  Statement statement(db, "PRAGMA user_version");
  if (!statement.ok() || statement.Step() != SQLITE_ROW) {
    error = statement.Error();
    return std::nullopt;
  }
  return static_cast<int>(statement.Number(0));
}

// Brings a database of version `from` up to kSchemaVersion, in one
// transaction: all of it, or nothing.
bool Migrate(sqlite3* db, std::string& error) {
  if (!Execute(db, "BEGIN IMMEDIATE", error)) return false;
  // Another process may have done it meanwhile: look again, inside.
  const std::optional<int> now = UserVersion(db, error);
  bool ok = now.has_value();
  if (ok && *now < 1) ok = Execute(db, kSchemaV1, error);
  if (ok && *now < 2) ok = Execute(db, kSchemaV2, error);
  if (ok && *now < 3) ok = Execute(db, kSchemaV3, error);
  if (ok && *now < 4) ok = Execute(db, kSchemaV4, error);
  if (ok && *now < kSchemaVersion) {
    ok = Execute(db, ("PRAGMA user_version = " + std::to_string(kSchemaVersion)).c_str(), error);
  }
  if (ok && Execute(db, "COMMIT", error)) return true;
  std::string ignored;
  Execute(db, "ROLLBACK", ignored);
  return false;
}

}  // namespace

std::string ScriptName(text::ChineseScript script) {
  const std::string name = text::ScriptConversionName(script);
  return name.empty() ? "none" : name;
}

std::vector<std::string> ShelfFiles(const std::string& path) {
  return {path, path + "-wal", path + "-shm"};
}

std::string JoinNumbers(const std::vector<int>& numbers) {
  std::string text;
  for (int n : numbers) text += (text.empty() ? "" : ",") + std::to_string(n);
  return text;
}

std::vector<int> SplitNumbers(const std::string& text) {
  std::vector<int> numbers;
  const char* at = text.data();
  const char* end = text.data() + text.size();
  while (at < end) {
    int n = 0;
    const auto [next, ec] = std::from_chars(at, end, n);
    if (ec == std::errc()) numbers.push_back(n);
    at = next;
    while (at < end && *at != ',') ++at;
    if (at < end) ++at;
  }
  return numbers;
}

namespace {

// Parameters 1 to 11 of a statement that writes a book's row: source,
// link, name, author, folder, format, book, chapters, downloaded, failed
// and the time of the download.
void BindBookFields(Statement& statement, const DownloadRecord& record) {
  statement.Bind(1, record.source.Text());
  statement.Bind(2, record.link);
  statement.Bind(3, record.name);
  statement.Bind(4, record.author);
  statement.Bind(5, record.folder);
  statement.Bind(6, record.format);
  statement.Bind(7, record.book);
  statement.Bind(8, static_cast<std::int64_t>(record.chapters));
  statement.Bind(9, static_cast<std::int64_t>(record.downloaded));
  statement.Bind(10, JoinNumbers(record.failed));
  statement.Bind(11, record.at);
}

}  // namespace

std::unique_ptr<Shelf> Shelf::Open(const std::string& path, std::string& error) {
  sqlite3* db = nullptr;
  const int opened =
      sqlite3_open_v2(path.c_str(), &db,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW, nullptr);
  if (opened != SQLITE_OK) {
    error = db ? ErrorText(db, path) : sqlite3_errstr(opened);
    sqlite3_close(db);
    return nullptr;
  }
  std::unique_ptr<Shelf> shelf(new Shelf(db));
  sqlite3_busy_timeout(db, kBusyMilliseconds);
  // Read the version first: a file that is no database, or one of a newer
  // schema, must not be changed, not even into WAL mode.
  const std::optional<int> version = UserVersion(db, error);
  if (!version) return nullptr;
  if (*version > kSchemaVersion) {
    error = NewerSchema(*version);
    return nullptr;
  }
  if (!Execute(db, "PRAGMA journal_mode = WAL", error)) return nullptr;
  if (!Execute(db, "PRAGMA synchronous = NORMAL", error)) return nullptr;
  if (!Execute(db, "PRAGMA foreign_keys = ON", error)) return nullptr;
  if (*version < kSchemaVersion && !Migrate(db, error)) return nullptr;
  return shelf;
}

std::unique_ptr<Shelf> Shelf::OpenForReading(const std::string& path, std::string& error) {
  // `uri` names the database as a URI.
  const auto open = [&path](const std::string& name, bool uri, std::string& why) -> sqlite3* {
    sqlite3* db = nullptr;
    const int flags = SQLITE_OPEN_READONLY | SQLITE_OPEN_NOFOLLOW | (uri ? SQLITE_OPEN_URI : 0);
    const int opened = sqlite3_open_v2(name.c_str(), &db, flags, nullptr);
    if (opened != SQLITE_OK) {
      why = db ? ErrorText(db, path) : sqlite3_errstr(opened);
      sqlite3_close(db);
      return nullptr;
    }
    sqlite3_busy_timeout(db, kBusyMilliseconds);
    return db;
  };
  std::unique_ptr<Shelf> shelf;
  std::optional<int> version;
  if (sqlite3* db = open(path, false, error)) {
    shelf.reset(new Shelf(db));
    version = UserVersion(db, error);
  }
  // In WAL mode a reader needs the files beside the database, made when
  // missing: in a folder that cannot be written, or on a full disk, they
  // cannot be. With no log of changes beside it (a shelf closed cleanly),
  // the database file alone is the whole shelf, read as a file no one
  // changes.
  const int code = shelf ? sqlite3_extended_errcode(shelf->db_) & 0xff : SQLITE_CANTOPEN;
  std::error_code noLog;
  const std::uintmax_t logSize = std::filesystem::file_size(path + "-wal", noLog);
  if (!version && (code == SQLITE_CANTOPEN || code == SQLITE_READONLY || code == SQLITE_IOERR) &&
      (noLog || logSize == 0)) {
    shelf.reset();
    if (sqlite3* db = open(ImmutableUri(path), true, error)) {
      shelf.reset(new Shelf(db));
      version = UserVersion(db, error);
    }
  }
  if (!version) return nullptr;
  if (*version > kSchemaVersion) {
    error = NewerSchema(*version);
    return nullptr;
  }
  // An older shelf is brought up to date first, as a writer does.
  if (*version < kSchemaVersion) return Open(path, error);
  return shelf;
}

Shelf::~Shelf() {
  sqlite3_close(db_);
}

std::optional<std::int64_t> Shelf::RecordDownload(const DownloadRecord& record,
                                                  std::string& error) {
  // The row of the book if there is one, else a new one: in one transaction,
  // so that two processes recording the same book make one row. (An insert
  // that turns into an update would use up an id.)
  if (!Execute(db_, "BEGIN IMMEDIATE", error)) return std::nullopt;
  const auto bindAll = [&](Statement& statement) {
    BindBookFields(statement, record);
    if (record.checkedAt) statement.Bind(12, *record.checkedAt);
    statement.Bind(13, static_cast<std::int64_t>(record.newChapters));
    statement.Bind(14, record.script);
  };
  // The id the statement's one row gives; nothing when it gives none.
  const auto run = [&](const char* sql, bool& failed) -> std::optional<std::int64_t> {
    Statement statement(db_, sql);
    std::optional<std::int64_t> id;
    if (statement.ok()) {
      bindAll(statement);
      int step = statement.Step();
      if (step == SQLITE_ROW) {
        id = statement.Number(0);
        step = statement.Step();
      }
      failed = step != SQLITE_DONE;
    } else {
      failed = true;
    }
    if (failed) error = statement.Error();
    return failed ? std::nullopt : id;
  };
  bool failed = false;
  std::optional<std::int64_t> id =
      run("UPDATE books SET name = ?3, author = ?4,"
          // The folder, format and script are the merged book's, while
          // there is one a download did not replace.
          " folder = CASE WHEN ?7 = '' AND book != '' THEN folder ELSE ?5 END,"
          " format = CASE WHEN ?7 = '' AND book != '' THEN format ELSE ?6 END,"
          " script = CASE WHEN ?7 = '' AND book != '' THEN script"
          "   ELSE coalesce(nullif(?14, ''), script) END,"
          " book = CASE WHEN ?7 = '' THEN book ELSE ?7 END,"
          " chapters = ?8, downloaded = ?9, failed = ?10, downloaded_at = ?11,"
          " checked_at = coalesce(?12, checked_at), new_chapters = ?13"
          " WHERE source = ?1 AND link = ?2 RETURNING id",
          failed);
  if (!id && !failed) {
    id =
        run("INSERT INTO books (source, link, name, author, folder, format, book, chapters,"
            " downloaded, failed, downloaded_at, checked_at, new_chapters, script)"
            " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, nullif(?14, ''))"
            " RETURNING id",
            failed);
    failed = failed || !id;
  }
  // A download that was not merged leaves the book merged before, and what
  // the shelf knows of it, as they were.
  if (!failed && !record.book.empty()) failed = !WriteContents(*id, record.contents, error);
  if (!failed && Execute(db_, "COMMIT", error)) return id;
  if (error.empty()) error = ErrorText(db_);
  std::string ignored;
  Execute(db_, "ROLLBACK", ignored);
  return std::nullopt;
}

std::optional<std::int64_t> Shelf::RecordFound(const DownloadRecord& record, std::string& error) {
  if (!Execute(db_, "BEGIN IMMEDIATE", error)) return std::nullopt;
  std::optional<std::int64_t> id;
  bool failed = false;
  {
    Statement found(db_,
                    "UPDATE books SET book = ?3, format = ?4"
                    " WHERE source = ?1 AND link = ?2 AND book = '' AND ?3 != ''");
    Statement known(db_, "SELECT id FROM books WHERE source = ?1 AND link = ?2");
    failed = !found.ok() || !known.ok();
    if (!failed) {
      found.Bind(1, record.source.Text());
      found.Bind(2, record.link);
      found.Bind(3, record.book);
      found.Bind(4, record.format);
      failed = found.Step() != SQLITE_DONE;
      if (failed) error = found.Error();
    }
    if (!failed) {
      known.Bind(1, record.source.Text());
      known.Bind(2, record.link);
      const int step = known.Step();
      if (step == SQLITE_ROW) id = known.Number(0);
      failed = step != SQLITE_ROW && step != SQLITE_DONE;
      if (failed) error = known.Error();
    }
  }
  if (!failed && !id) {
    Statement insert(db_,
                     "INSERT INTO books (source, link, name, author, folder, format, book,"
                     " chapters, downloaded, failed, downloaded_at)"
                     " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11) RETURNING id");
    failed = !insert.ok();
    if (!failed) {
      BindBookFields(insert, record);
      if (insert.Step() == SQLITE_ROW) id = insert.Number(0);
      failed = !id || insert.Step() != SQLITE_DONE;
      if (failed) error = insert.Error();
    }
  }
  if (!failed && Execute(db_, "COMMIT", error)) return id;
  if (error.empty()) error = ErrorText(db_);
  std::string ignored;
  Execute(db_, "ROLLBACK", ignored);
  return std::nullopt;
}

namespace {

// The columns of a book's row that BookOfRow reads, before "FROM books".
constexpr char kSelectBook[] =
    "SELECT id, source, link, name, author, folder, format, book, chapters,"
    " downloaded, failed, downloaded_at, checked_at, new_chapters, read_chapter,"
    " read_position, (SELECT count(*) FROM chapters WHERE chapters.book = books.id"
    " AND suspect IS NOT NULL), script ";

ShelfBook BookOfRow(const Statement& statement) {
  ShelfBook book;
  book.id = statement.Number(0);
  book.source = sources::ParseSourceId(statement.Text(1))
                    .value_or(sources::SourceId::Rule(statement.Text(1)));
  book.link = statement.Text(2);
  book.name = statement.Text(3);
  book.author = statement.Text(4);
  book.folder = statement.Text(5);
  book.format = statement.Text(6);
  book.book = statement.Text(7);
  book.chapters = static_cast<int>(statement.Number(8));
  book.downloaded = static_cast<int>(statement.Number(9));
  book.failed = SplitNumbers(statement.Text(10));
  book.downloadedAt = statement.MaybeNumber(11);
  book.checkedAt = statement.MaybeNumber(12);
  book.newChapters = static_cast<int>(statement.Number(13));
  if (const std::optional<std::int64_t> chapter = statement.MaybeNumber(14)) {
    book.read = Reading{static_cast<int>(*chapter), statement.MaybeNumber(15).value_or(0)};
  }
  book.suspects = static_cast<int>(statement.Number(16));
  book.script = statement.Text(17);
  return book;
}

}  // namespace

std::optional<std::vector<ShelfBook>> Shelf::Books(std::string& error) const {
  Statement statement(db_, (std::string(kSelectBook) + "FROM books ORDER BY id").c_str());
  if (!statement.ok()) {
    error = statement.Error();
    return std::nullopt;
  }
  std::vector<ShelfBook> books;
  int step = SQLITE_ROW;
  while ((step = statement.Step()) == SQLITE_ROW) books.push_back(BookOfRow(statement));
  if (step != SQLITE_DONE) {
    error = statement.Error();
    return std::nullopt;
  }
  return books;
}

bool Shelf::WriteContents(std::int64_t id, const std::vector<ShelfChapter>& contents,
                          std::string& error) {
  Statement cleared(db_, "DELETE FROM chapters WHERE book = ?1");
  if (cleared.ok()) cleared.Bind(1, id);
  if (!cleared.ok() || cleared.Step() != SQLITE_DONE) {
    error = cleared.Error();
    return false;
  }
  Statement insert(db_,
                   "INSERT INTO chapters (book, number, name, link, offset, size, crc, suspect)"
                   " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
  if (!insert.ok()) {
    error = insert.Error();
    return false;
  }
  for (const ShelfChapter& chapter : contents) {
    insert.Reset();
    insert.Bind(1, id);
    insert.Bind(2, static_cast<std::int64_t>(chapter.number));
    insert.Bind(3, chapter.name);
    insert.Bind(4, chapter.link);
    if (chapter.part) {
      insert.Bind(5, static_cast<std::int64_t>(chapter.part->offset));
      insert.Bind(6, static_cast<std::int64_t>(chapter.part->size));
      insert.Bind(7, static_cast<std::int64_t>(chapter.part->crc));
    }
    if (!chapter.suspect.empty()) insert.Bind(8, chapter.suspect);
    if (insert.Step() != SQLITE_DONE) {
      error = insert.Error();
      return false;
    }
  }
  return true;
}

std::optional<std::vector<ShelfChapter>> Shelf::Contents(std::int64_t id,
                                                         std::string& error) const {
  Statement statement(db_,
                      "SELECT number, name, link, offset, size, crc, suspect FROM chapters"
                      " WHERE book = ?1 ORDER BY number");
  if (!statement.ok()) {
    error = ErrorText(db_);
    return std::nullopt;
  }
  statement.Bind(1, id);
  std::vector<ShelfChapter> contents;
  int step = SQLITE_ROW;
  while ((step = statement.Step()) == SQLITE_ROW) {
    ShelfChapter chapter{.number = static_cast<int>(statement.Number(0)),
                         .name = statement.Text(1),
                         .link = statement.Text(2),
                         .part = std::nullopt,
                         .suspect = statement.Text(6)};
    if (statement.MaybeNumber(3)) {
      chapter.part = StoredPart{static_cast<std::uint64_t>(statement.Number(3)),
                                static_cast<std::uint64_t>(statement.Number(4)),
                                static_cast<std::uint32_t>(statement.Number(5))};
    }
    contents.push_back(std::move(chapter));
  }
  if (step != SQLITE_DONE) {
    error = statement.Error();
    return std::nullopt;
  }
  return contents;
}

std::optional<MergedRow> Shelf::FindMergedBook(const sources::SourceId& source,
                                               const std::string& link, const std::string& folder,
                                               const std::string& format,
                                               std::string& error) const {
  // One row at most, found through the index of UNIQUE (source, link).
  Statement statement(
      db_, (std::string(kSelectBook) + "FROM books WHERE source = ?1 AND link = ?2").c_str());
  if (!statement.ok()) {
    error = statement.Error();
    return std::nullopt;
  }
  statement.Bind(1, source.Text());
  statement.Bind(2, link);
  const int step = statement.Step();
  if (step != SQLITE_ROW) {
    if (step != SQLITE_DONE) error = statement.Error();
    return std::nullopt;
  }
  ShelfBook book = BookOfRow(statement);
  if (book.folder != folder || book.format != format || book.book.empty()) return std::nullopt;
  std::optional<std::vector<ShelfChapter>> contents = Contents(book.id, error);
  if (!contents || contents->empty()) return std::nullopt;
  return MergedRow{std::move(book), std::move(*contents)};
}

bool Shelf::RecordReading(std::int64_t id, const Reading& reading, std::string& error) {
  return ChangeRow("UPDATE books SET read_chapter = ?2, read_position = ?3 WHERE id = ?1",
                   {id, reading.chapter, reading.position}, error);
}

bool Shelf::RecordCheck(std::int64_t id, int chapters, int newChapters, std::int64_t at,
                        std::string& error) {
  return ChangeRow(
      "UPDATE books SET chapters = ?2, new_chapters = ?3, checked_at = ?4 WHERE id = ?1",
      {id, chapters, newChapters, at}, error);
}

bool Shelf::Remove(std::int64_t id, std::string& error) {
  return ChangeRow("DELETE FROM books WHERE id = ?1", {id}, error);
}

bool Shelf::ChangeRow(const char* sql, std::initializer_list<std::int64_t> values,
                      std::string& error) {
  error.clear();
  Statement statement(db_, sql);
  if (!statement.ok()) {
    error = ErrorText(db_);
    return false;
  }
  int index = 0;
  for (const std::int64_t value : values) statement.Bind(++index, value);
  if (statement.Step() != SQLITE_DONE) {
    error = statement.Error();
    return false;
  }
  return sqlite3_changes(db_) > 0;
}

}  // namespace shelf
