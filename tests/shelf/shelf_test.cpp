// The bookshelf database: rows made and brought up to date, taken off, and
// what it does with a file that is no shelf of its own: no database, a newer
// schema, read-only, a full disk, two writers at once.

#include "shelf/shelf.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/mount.h>

#include <QTemporaryDir>
#include <filesystem>
#include <thread>

#include "library/shelf_records.h"
#include "storage/file_io.h"
#include "support/small_disk.h"

namespace shelf {
namespace {

DownloadRecord Record(const std::string& link, int chapters = 3) {
  return {.source = sources::SourceId::Rule("demo-split"),
          .link = link,
          .name = "星河往事",
          .author = "程望",
          .folder = "/books",
          .format = "txt",
          .book = "/books/星河往事  程望.txt",
          .chapters = chapters,
          .downloaded = chapters - 1,
          .failed = {2},
          .at = 1765600000};
}

// The value of a one-row query on the database at `path`.
std::string Query(const std::string& path, const char* sql) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* statement = nullptr;
  std::string value;
  if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK &&
      sqlite3_step(statement) == SQLITE_ROW) {
    const auto* text = sqlite3_column_text(statement, 0);
    value = text ? reinterpret_cast<const char*>(text) : "";
  }
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return value;
}

TEST(Shelf, RowsAreMadeUpdatedAndTakenOff) {
  QTemporaryDir dir;
  const std::string path = dir.filePath("library.db").toStdString();
  std::string error;
  std::unique_ptr<Shelf> shelf = Shelf::Open(path, error);
  ASSERT_TRUE(shelf) << error;
  EXPECT_EQ(Query(path, "PRAGMA journal_mode"), "wal");
  EXPECT_EQ(Query(path, "PRAGMA user_version"), std::to_string(kSchemaVersion));

  const std::optional<std::int64_t> first = shelf->RecordDownload(Record("http://a/1/"), error);
  const std::optional<std::int64_t> second = shelf->RecordDownload(Record("http://a/2/"), error);
  ASSERT_TRUE(first && second) << error;
  // The same book again: its row, brought up to date.
  EXPECT_EQ(shelf->RecordDownload(Record("http://a/1/", 5), error), first);
  std::optional<std::vector<ShelfBook>> books = shelf->Books(error);
  ASSERT_TRUE(books) << error;
  ASSERT_EQ(books->size(), 2u);
  const ShelfBook& book = (*books)[0];
  EXPECT_EQ(book.id, *first);
  EXPECT_EQ(book.source, sources::SourceId::Rule("demo-split"));
  EXPECT_EQ(book.chapters, 5);
  EXPECT_EQ(book.downloaded, 4);
  EXPECT_EQ(book.failed, std::vector<int>{2});
  EXPECT_EQ(book.downloadedAt, 1765600000);
  EXPECT_FALSE(book.checkedAt);
  EXPECT_FALSE(book.read);

  EXPECT_TRUE(shelf->Remove(*first, error));
  EXPECT_FALSE(shelf->Remove(*first, error));
  EXPECT_EQ(error, "");
  // An id is not given again.
  const std::optional<std::int64_t> third = shelf->RecordDownload(Record("http://a/3/"), error);
  ASSERT_TRUE(third);
  EXPECT_GT(*third, *second);
  shelf.reset();
  // Reopened: the same rows.
  shelf = Shelf::Open(path, error);
  ASSERT_TRUE(shelf) << error;
  EXPECT_EQ(shelf->Books(error)->size(), 2u);
}

TEST(Shelf, AFileThatIsNoShelfOfOursIsRefusedAndLeftAsItIs) {
  QTemporaryDir dir;
  const std::string path = dir.filePath("library.db").toStdString();
  std::string error;
  // No database at all.
  ASSERT_TRUE(storage::WriteFileAtomically(path, "my notes, not a database\n"));
  EXPECT_FALSE(Shelf::Open(path, error));
  EXPECT_EQ(error, "file is not a database");
  EXPECT_EQ(storage::ReadFileBytes(path), "my notes, not a database\n");

  // A shelf of a newer schema.
  ASSERT_TRUE(std::filesystem::remove(path));
  ASSERT_TRUE(Shelf::Open(path, error)) << error;
  ASSERT_EQ(Query(path, "PRAGMA user_version"), std::to_string(kSchemaVersion));
  {
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    sqlite3_exec(db, "PRAGMA user_version = 9", nullptr, nullptr, nullptr);
    sqlite3_close(db);
  }
  const std::optional<std::string> before = storage::ReadFileBytes(path);
  EXPECT_FALSE(Shelf::Open(path, error));
  EXPECT_EQ(error, "its schema is version 9, newer than this program's (4): it is left as it is");
  EXPECT_EQ(storage::ReadFileBytes(path), before);
}

// A shelf of the first version gains the table of where chapters lie in
// the books, with why a chapter may not be the chapter; its rows stay.
TEST(Shelf, AnOlderShelfIsBroughtUpToDateWithItsRows) {
  QTemporaryDir dir;
  const std::string path = dir.filePath("library.db").toStdString();
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(
        sqlite3_exec(db,
                     "CREATE TABLE books (id INTEGER PRIMARY KEY AUTOINCREMENT,"
                     " source TEXT NOT NULL, link TEXT NOT NULL, name TEXT NOT NULL,"
                     " author TEXT NOT NULL, folder TEXT NOT NULL, format TEXT NOT NULL,"
                     " book TEXT NOT NULL, chapters INTEGER NOT NULL DEFAULT 0,"
                     " downloaded INTEGER NOT NULL DEFAULT 0, failed TEXT NOT NULL DEFAULT '',"
                     " downloaded_at INTEGER, checked_at INTEGER,"
                     " new_chapters INTEGER NOT NULL DEFAULT 0, read_chapter INTEGER,"
                     " read_position INTEGER, UNIQUE (source, link));"
                     "INSERT INTO books (source, link, name, author, folder, format, book)"
                     " VALUES ('3', 'https://a.example/1/', '长路', '行者', '/b', 'txt', '');"
                     "PRAGMA user_version = 1;",
                     nullptr, nullptr, nullptr),
        SQLITE_OK);
    sqlite3_close(db);
  }
  std::string error;
  std::unique_ptr<Shelf> shelf = Shelf::Open(path, error);
  ASSERT_TRUE(shelf) << error;
  EXPECT_EQ(Query(path, "PRAGMA user_version"), "4");
  ASSERT_EQ(shelf->Books(error)->size(), 1u);
  EXPECT_EQ(shelf->Contents(1, error)->size(), 0u);
  DownloadRecord record{.source = 3,
                        .link = "https://a.example/1/",
                        .name = "长路",
                        .author = "行者",
                        .folder = "/b",
                        .format = "txt",
                        .book = "/b/长路.txt"};
  record.contents = {
      {.number = 1,
       .name = "第一章",
       .link = "https://a.example/1/1.html",
       .part = StoredPart{0, 9, 0xFFFFFFFFu}},
      {.number = 2, .name = "第二章", .link = "https://a.example/1/2.html", .part = std::nullopt},
      {.number = 3,
       .name = "第三章",
       .link = "https://a.example/1/3.html",
       .part = StoredPart{9, 5, 7},
       .suspect = "duplicate:1"}};
  ASSERT_TRUE(shelf->RecordDownload(record, error)) << error;
  EXPECT_EQ(*shelf->Contents(1, error), record.contents);
  // The book counts its suspect chapter; a later download fetches it again.
  const std::vector<ShelfBook> books = *shelf->Books(error);
  EXPECT_EQ(books.at(0).suspects, 1);
  const std::optional<library::MergedBook> merged =
      library::MergedBookOf(books.at(0), record.contents);
  ASSERT_TRUE(merged);
  ASSERT_EQ(merged->chapters.size(), 3u);
  EXPECT_FALSE(merged->chapters[1].part);
  EXPECT_TRUE(merged->chapters[2].suspect);
  EXPECT_EQ(merged->chapters[2].part, (download::BookPart{9, 5, 7}));
  // Taken off, its contents go with it.
  ASSERT_TRUE(shelf->Remove(1, error));
  EXPECT_EQ(Query(path, "SELECT count(*) FROM chapters"), "0");
}

// A shelf on a file system mounted read-only, or its file alone bound
// read-only in a folder that can be written (root writes whatever a file's
// mode says): it lists, and its writers are refused with the system's
// reason, the file as it was. In a read-only folder a shelf closed cleanly
// has no files beside it, which a reader in WAL mode would make.
TEST(Shelf, AReadOnlyShelfListsAndRefusesWritesWithTheSystemsReason) {
  struct Row {
    const char* name;
    const char* file;
    bool wholeDisk;  // else the file alone
  } const rows[] = {
      {"a read-only file system", "library.db", true},
      {"a name that a URI escapes", "书 架?immutable=0#%41&.db", true},
      {"a read-only file in a folder that can be written", "library.db", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    testsupport::SmallDisk disk(256 * 1024);
    if (!disk.mounted()) GTEST_SKIP() << disk.why();
    const std::string path = disk.Path(row.file);
    std::string error;
    {
      std::unique_ptr<Shelf> shelf = Shelf::Open(path, error);
      ASSERT_TRUE(shelf) << error;
      ASSERT_TRUE(shelf->RecordDownload(Record("http://a/1/"), error)) << error;
    }
    ASSERT_FALSE(std::filesystem::exists(path + "-wal"));
    const bool whole = row.wholeDisk;
    const std::string mounted = whole ? disk.Root() : path;
    if (!whole) {
      ASSERT_EQ(::mount(path.c_str(), path.c_str(), nullptr, MS_BIND, nullptr), 0);
    }
    ASSERT_EQ(::mount(nullptr, mounted.c_str(), nullptr,
                      MS_REMOUNT | MS_RDONLY | (whole ? 0 : MS_BIND), nullptr),
              0);
    const std::optional<std::string> before = storage::ReadFileBytes(path);

    std::unique_ptr<Shelf> reader = Shelf::OpenForReading(path, error);
    ASSERT_TRUE(reader) << error;
    const std::optional<std::vector<ShelfBook>> books = reader->Books(error);
    ASSERT_TRUE(books) << error;
    ASSERT_EQ(books->size(), 1u);
    EXPECT_EQ(books->front().link, "http://a/1/");
    EXPECT_EQ(reader->Contents(books->front().id, error), std::vector<ShelfChapter>{}) << error;
    reader.reset();

    error.clear();
    std::unique_ptr<Shelf> writer = Shelf::Open(path, error);
    EXPECT_FALSE(writer && writer->RecordDownload(Record("http://a/2/"), error));
    EXPECT_EQ(error, "Read-only file system");
    writer.reset();
    if (whole) {
      EXPECT_FALSE(Shelf::Open(disk.Path("new.db"), error));
      EXPECT_EQ(error, "Read-only file system");
      EXPECT_FALSE(std::filesystem::exists(disk.Path("new.db")));
    }
    EXPECT_EQ(storage::ReadFileBytes(path), before);
    if (whole) {
      ::mount(nullptr, mounted.c_str(), nullptr, MS_REMOUNT, nullptr);
    } else {
      ::umount2(mounted.c_str(), MNT_DETACH);
    }
  }
}

TEST(Shelf, AFullDiskSaysSoAndLosesNoRow) {
  testsupport::SmallDisk disk(256 * 1024);
  if (!disk.mounted()) GTEST_SKIP() << disk.why();
  const std::string path = disk.Path("library.db");
  std::string error;
  std::unique_ptr<Shelf> shelf = Shelf::Open(path, error);
  ASSERT_TRUE(shelf) << error;
  ASSERT_TRUE(shelf->RecordDownload(Record("http://a/1/"), error)) << error;
  disk.Fill();
  // Rows with long values until the disk says no.
  bool refused = false;
  for (int k = 2; k < 200 && !refused; ++k) {
    DownloadRecord big = Record("http://a/" + std::to_string(k) + "/");
    big.book = std::string(4000, 'x');
    refused = !shelf->RecordDownload(big, error);
  }
  EXPECT_TRUE(refused);
  EXPECT_EQ(error, "No space left on device");
  shelf.reset();
  // A shelf on a full disk still lists.
  std::unique_ptr<Shelf> reader = Shelf::OpenForReading(path, error);
  ASSERT_TRUE(reader) << error;
  EXPECT_TRUE(reader->Books(error)) << error;
  reader.reset();
  disk.Unfill();
  shelf = Shelf::Open(path, error);
  ASSERT_TRUE(shelf) << error;
  const std::optional<std::vector<ShelfBook>> books = shelf->Books(error);
  ASSERT_TRUE(books) << error;
  ASSERT_FALSE(books->empty());
  EXPECT_EQ(books->front().link, "http://a/1/");
  EXPECT_EQ(Query(path, "PRAGMA integrity_check"), "ok");
}

// Two writers at once, each with its own connection, as the window and
// tovi-cli are: every row lands, the database stays whole.
TEST(Shelf, TwoWritersAtOnceLoseNoRow) {
  QTemporaryDir dir;
  const std::string path = dir.filePath("library.db").toStdString();
  std::string error;
  ASSERT_TRUE(Shelf::Open(path, error)) << error;
  constexpr int kRows = 100;
  const auto write = [&](const std::string& prefix, bool& ok) {
    std::string why;
    std::unique_ptr<Shelf> shelf = Shelf::Open(path, why);
    ok = shelf != nullptr;
    for (int k = 0; ok && k < kRows; ++k) {
      ok = shelf->RecordDownload(Record(prefix + std::to_string(k)), why).has_value();
    }
    EXPECT_TRUE(ok) << why;
  };
  bool firstOk = false, secondOk = false;
  std::thread first(write, "http://a/", std::ref(firstOk));
  std::thread second(write, "http://b/", std::ref(secondOk));
  first.join();
  second.join();
  EXPECT_EQ(Shelf::Open(path, error)->Books(error)->size(), 2u * kRows);
  EXPECT_EQ(Query(path, "PRAGMA integrity_check"), "ok");
}

// A merged book is found by its row's source and link, and only where it
// was merged and in its format; a row without contents has none.
TEST(Shelf, FindsAMergedBookByItsSourceAndLink) {
  QTemporaryDir dir;
  std::string error;
  std::unique_ptr<Shelf> shelf = Shelf::Open(dir.filePath("library.db").toStdString(), error);
  ASSERT_TRUE(shelf) << error;
  const std::vector<ShelfChapter> contents = {
      {.number = 1, .name = "第1章", .link = "http://a/1/1.html", .part = {}, .suspect = ""}};
  DownloadRecord merged = Record("http://a/1/");
  merged.contents = contents;
  DownloadRecord otherSource = merged;
  otherSource.source = sources::SourceId::Rule("other");
  otherSource.book = "/books/other.txt";
  ASSERT_TRUE(shelf->RecordDownload(Record("http://a/2/"), error)) << error;
  ASSERT_TRUE(shelf->RecordDownload(merged, error)) << error;
  ASSERT_TRUE(shelf->RecordDownload(otherSource, error)) << error;

  const sources::SourceId demo = sources::SourceId::Rule("demo-split");
  struct Case {
    sources::SourceId source;
    std::string link, folder, format;
    std::optional<std::string> path;  // of the book found
  } const cases[] = {
      {demo, "http://a/1/", "/books", "txt", merged.book},
      {sources::SourceId::Rule("other"), "http://a/1/", "/books", "txt", "/books/other.txt"},
      {demo, "http://a/1/", "/elsewhere", "txt", std::nullopt},
      {demo, "http://a/1/", "/books", "epub", std::nullopt},
      {demo, "http://a/2/", "/books", "txt", std::nullopt},  // no contents
      {demo, "http://a/9/", "/books", "txt", std::nullopt},
      {sources::SourceId(1), "http://a/1/", "/books", "txt", std::nullopt},
  };
  for (const Case& c : cases) {
    const std::optional<MergedRow> found =
        shelf->FindMergedBook(c.source, c.link, c.folder, c.format, error);
    EXPECT_EQ(error, "");
    EXPECT_EQ(found ? std::optional(found->book.book) : std::nullopt, c.path)
        << c.source.Text() << " " << c.link << " " << c.folder << " " << c.format;
    if (found) {
      EXPECT_EQ(found->contents, contents);
    }
  }
}

// Connections opened while it lives take strings of at most kMost bytes,
// as under a SQLite built with a lower SQLITE_MAX_LENGTH.
class ShortStrings {
 public:
  static constexpr int kMost = 2000;
  ShortStrings() { sqlite3_auto_extension(reinterpret_cast<void (*)()>(&Limit)); }
  ~ShortStrings() { sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(&Limit)); }
  ShortStrings(const ShortStrings&) = delete;
  ShortStrings& operator=(const ShortStrings&) = delete;

 private:
  static int Limit(sqlite3* db, char**, const void*) {
    sqlite3_limit(db, SQLITE_LIMIT_LENGTH, kMost);
    return SQLITE_OK;
  }
};

// A value SQLite refuses to take fails the record with SQLite's reason, and
// the shelf keeps what it had: no row is written with the value left out
// (a chapter's doubt, here, which may be null, would simply be lost).
TEST(Shelf, AValueSQLiteRefusesFailsTheRecord) {
  QTemporaryDir dir;
  const ShortStrings limit;
  std::string error;
  std::unique_ptr<Shelf> shelf = Shelf::Open(dir.filePath("library.db").toStdString(), error);
  ASSERT_TRUE(shelf) << error;
  DownloadRecord record = Record("http://a/1/");
  record.contents = {{.number = 1,
                      .name = "第1章",
                      .link = "http://a/1/1.html",
                      .part = StoredPart{0, 10, 7},
                      .suspect = "blocked"}};
  const std::optional<std::int64_t> id = shelf->RecordDownload(record, error);
  ASSERT_TRUE(id) << error;

  DownloadRecord refused = record;
  refused.name = "星河往事（修订）";
  refused.contents[0].suspect = std::string(2 * ShortStrings::kMost, 'x');
  EXPECT_FALSE(shelf->RecordDownload(refused, error));
  EXPECT_EQ(error, "string or blob too big");
  EXPECT_EQ(shelf->Contents(*id, error), record.contents) << error;
  EXPECT_EQ(shelf->Books(error)->front().name, record.name);
}

TEST(Shelf, FailedChapterNumbersReadBack) {
  EXPECT_EQ(JoinNumbers({}), "");
  EXPECT_EQ(JoinNumbers({3, 17, 200}), "3,17,200");
  EXPECT_EQ(SplitNumbers("3,17,200"), (std::vector<int>{3, 17, 200}));
  EXPECT_EQ(SplitNumbers(""), std::vector<int>{});
  EXPECT_EQ(SplitNumbers("4,x,5"), (std::vector<int>{4, 5}));
}

}  // namespace
}  // namespace shelf
