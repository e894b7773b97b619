#pragma once
// The per-book chapter index: an INI file beside the chapter files. Section
// "章节名字" and section "章节链接" list the chapters, keys "1".."N";
// section "书籍" names the book's source and link; section "文件" names the
// chapter files that could not have their usual name (key: the chapter
// number, value: the file's name); section "可疑章节" names the chapter
// files whose text the last check found suspect (key: the chapter number,
// value: the reason), for the next run to fetch again; section "已下载",
// always the last,
// records each chapter file this book's download wrote, one line appended
// per chapter as it is written. Any thread; calls on one file must not
// overlap.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "download/chapter_check.h"
#include "sources/source_id.h"
#include "storage/file_io.h"

namespace download {

// The most of an index file that is read. A book of 100,000 chapters, every
// one written, has an index of 18 MB (bench/index_bench); a larger file is
// no index of a book and is not read at all (a huge or sparse one would
// otherwise take all memory).
inline constexpr std::uint64_t kMaxIndexBytes = 64 * 1024 * 1024;

struct ChapterEntry {
  std::string name;
  std::string link;
};

// Which book an index belongs to.
struct BookIdentity {
  sources::SourceId source;
  std::string bookLink;
  bool operator==(const BookIdentity&) const = default;
};

// A chapter file as the download wrote it: another download's leftover
// under the same name, or a file changed since, does not match.
struct ChapterRecord {
  std::uint64_t size = 0;
  std::string digest;  // SHA-256, hex

  static ChapterRecord Of(std::string_view bytes);
  bool Matches(std::string_view bytes) const;
  bool operator==(const ChapterRecord&) const = default;
};

struct BookIndex {
  BookIdentity book;
  std::vector<ChapterEntry> chapters;
  std::map<int, ChapterRecord> written;  // by chapter number
  // Chapter files under another than their usual name, by chapter number:
  // a name of one component, nothing else.
  std::map<int, std::string> fileNames;
  // Chapter files written whose text was found suspect, by chapter number.
  std::map<int, Suspicion> suspects;
};

// Writes the chapter lists only. Keys above N left by an earlier, longer
// list stay.
bool WriteChapterIndex(const std::string& path, const std::vector<ChapterEntry>& chapters);
// The chapters listed in an index file, keys "1".."count"; values trimmed
// and capped as every index read is.
std::vector<ChapterEntry> ReadChapterIndex(const std::string& path, int count);

// `entry` as an index file gives it back once written: values trimmed and
// capped, line breaks made spaces, what GB18030 cannot hold made "?".
ChapterEntry AsIndexed(const ChapterEntry& entry);
// The same for a whole list at once.
std::vector<ChapterEntry> AsIndexed(const std::vector<ChapterEntry>& chapters);

// Writes the whole index of a download that starts: the book, its chapters,
// the names of chapter files not under their usual one, the records of
// `written` (files of an earlier run that still count) and which of them
// are `suspects`. Replaces whatever stood at `path` (a link included, never
// what it names), except a file it cannot read (one past kMaxIndexBytes).
storage::WriteResult WriteBookIndex(const std::string& path, const BookIdentity& book,
                                    const std::vector<ChapterEntry>& chapters,
                                    const std::map<int, std::string>& fileNames,
                                    const std::map<int, ChapterRecord>& written,
                                    const std::map<int, Suspicion>& suspects = {});
// The index as a download reads it: chapters "1".."count". Records that do
// not parse (a line cut short by a crash) are left out. Nothing when no
// regular file of at most kMaxIndexBytes can be read at `path` (a link is
// not followed), with `error` saying why.
std::optional<BookIndex> ReadBookIndex(const std::string& path, int count, std::string& error);
std::optional<BookIndex> ReadBookIndex(const std::string& path, int count);
// Records one chapter file written; a later record of a chapter replaces
// an earlier one.
storage::WriteResult AppendChapterRecord(const std::string& path, int chapter,
                                         const ChapterRecord& record);

}  // namespace download
