#pragma once
// The bookshelf: every book a download put there, in an SQLite database
// (library.db beside data.ini) that the window and any number of tovi-cli
// processes share. The database runs in WAL mode with a busy timeout, so
// one writer waits for another instead of failing; its schema version is
// SQLite's user_version, and a database of a newer version than this
// program knows is refused and left as it is. A file that is no database,
// or one that cannot be written, is named with the reason (the system's,
// "No space left on device", "Read-only file system", where it has one);
// the books themselves are never touched here. One Shelf belongs to one
// thread.

#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sources/source_id.h"
#include "text/chinese_script.h"

struct sqlite3;

namespace shelf {

inline constexpr const char* kShelfFileName = "library.db";
// The schema this program writes and reads.
inline constexpr int kSchemaVersion = 4;

// Where the user stopped reading: a chapter (from 1) and a position in it.
struct Reading {
  int chapter = 0;
  std::int64_t position = 0;
  bool operator==(const Reading&) const = default;
};

struct ShelfBook {
  std::int64_t id = 0;
  sources::SourceId source;
  std::string link;
  std::string name, author;
  std::string folder;  // where its files are
  std::string format;  // "txt" or "epub"
  std::string book;    // the merged book's path; empty when not merged
  int chapters = 0;    // in the list at the last download or check
  int downloaded = 0;  // chapter files standing after the last download
  std::vector<int> failed;
  std::optional<std::int64_t> downloadedAt;  // seconds since the epoch, UTC
  std::optional<std::int64_t> checkedAt;
  int newChapters = 0;  // found at the last check
  std::optional<Reading> read;
  int suspects = 0;  // chapters of its merged book that may not be the chapter
  // The script its book is written in: "s2t", "t2s" or "none"; empty for a
  // book put on the shelf before the shelf kept it.
  std::string script;
  bool operator==(const ShelfBook&) const = default;
};

// Where a chapter's text lies in a merged book: a text book's byte offset
// (an EPUB's chapter document, from 1), its size and CRC-32.
struct StoredPart {
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  std::uint32_t crc = 0;
  bool operator==(const StoredPart&) const = default;
};

// Chapter `number` (from 1) of a merged book: its name and link in the
// list the book was merged from, and where its text lies in the book file
// (nothing for a chapter that has only its name there).
struct ShelfChapter {
  int number = 0;
  std::string name, link;
  std::optional<StoredPart> part;
  // Why it may not be the chapter ("blocked", "duplicate:3", ...; see
  // the download's chapter checks), empty when nothing is amiss. A later
  // download fetches such a chapter again rather than take it from the book.
  std::string suspect;
  bool operator==(const ShelfChapter&) const = default;
};

// A shelf row whose merged book the shelf knows, with its contents.
struct MergedRow {
  ShelfBook book;
  std::vector<ShelfChapter> contents;
};

// The name the shelf keeps a book's script under: "s2t", "t2s" or "none".
std::string ScriptName(text::ChineseScript script);

// What a finished download tells the shelf about its book.
struct DownloadRecord {
  sources::SourceId source;
  std::string link, name, author, folder, format;
  std::string script;  // as ShelfBook's; empty leaves the row's as it is
  std::string book;
  int chapters = 0;
  int downloaded = 0;
  std::vector<int> failed;
  std::int64_t at = 0;  // seconds since the epoch
  // The merged book's contents; replaces what the row had. A record without
  // a book (not merged) leaves the row's book and contents as they were.
  std::vector<ShelfChapter> contents;
  // An update: when it checked the list, and the chapters it could not get.
  std::optional<std::int64_t> checkedAt;
  int newChapters = 0;
};

class Shelf {
 public:
  // The shelf at `path`, made when missing (its folder must exist); null
  // with `error` saying why when it cannot be used.
  static std::unique_ptr<Shelf> Open(const std::string& path, std::string& error);
  // The existing shelf at `path` for reading only: it lists in a folder or
  // on a medium that cannot be written. Only a shelf of an older schema is
  // opened as Open does, to be brought up to date. Its writers fail.
  static std::unique_ptr<Shelf> OpenForReading(const std::string& path, std::string& error);
  ~Shelf();
  Shelf(const Shelf&) = delete;
  Shelf& operator=(const Shelf&) = delete;

  // Puts the book of `record` on the shelf, or brings its row (the same
  // source and link) up to date, in one transaction; its id, or nothing
  // with `error`. Where the user stopped reading is kept.
  std::optional<std::int64_t> RecordDownload(const DownloadRecord& record, std::string& error);
  // Puts a book found on disk on the shelf: a new row for a book the shelf
  // does not have; a row it has keeps all it knows, and gains only the
  // merged book when it had none. Its id, or nothing with `error`.
  std::optional<std::int64_t> RecordFound(const DownloadRecord& record, std::string& error);
  // Every book, in the order they came onto the shelf; nothing with `error`
  // when the shelf cannot be read.
  std::optional<std::vector<ShelfBook>> Books(std::string& error) const;
  // Takes the row off the shelf (the files stay); false with `error` empty
  // when there is no such row.
  bool Remove(std::int64_t id, std::string& error);
  // The contents of book `id`'s merged book, by chapter number; nothing
  // with `error` when the shelf cannot be read.
  std::optional<std::vector<ShelfChapter>> Contents(std::int64_t id, std::string& error) const;
  // The row of `source` and `link` with its merged book's contents, when
  // that row's folder and format are these and it has a merged book whose
  // chapters the shelf knows (one found by a scan has none); nothing
  // otherwise, or with `error` when the shelf cannot be read.
  std::optional<MergedRow> FindMergedBook(const sources::SourceId& source, const std::string& link,
                                          const std::string& folder, const std::string& format,
                                          std::string& error) const;
  // Where the user stopped reading book `id`. False with `error` (empty:
  // no such row).
  bool RecordReading(std::int64_t id, const Reading& reading, std::string& error);
  // A check of book `id`: its list had `chapters`, `newChapters` of them
  // not in the book. False with `error` (empty: no such row).
  bool RecordCheck(std::int64_t id, int chapters, int newChapters, std::int64_t at,
                   std::string& error);

 private:
  explicit Shelf(sqlite3* db) : db_(db) {}
  // Runs `sql`, one statement on one row, with `values` bound as ?1, ?2...;
  // false with `error` when it fails, with `error` empty when it changed no
  // row.
  bool ChangeRow(const char* sql, std::initializer_list<std::int64_t> values, std::string& error);
  // Replaces book `id`'s contents, inside the caller's transaction; false
  // with `error` when it cannot.
  bool WriteContents(std::int64_t id, const std::vector<ShelfChapter>& contents,
                     std::string& error);
  sqlite3* db_;
};

// The database at `path` and the files SQLite keeps beside it in WAL mode.
std::vector<std::string> ShelfFiles(const std::string& path);

// "3,17": failed chapter numbers as the shelf stores them, and back.
std::string JoinNumbers(const std::vector<int>& numbers);
std::vector<int> SplitNumbers(const std::string& text);

}  // namespace shelf
