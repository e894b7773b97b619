#pragma once
// What the shelf keeps of a merged book, translated for a download and
// back: the shelf stores records of its own (shelf/shelf.h); the download
// works on its chapter entries, parts and suspicions.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "download/book_parts.h"
#include "download/book_revision.h"
#include "download/chapter_check.h"
#include "download/chapter_index.h"
#include "shelf/shelf.h"
#include "sources/book_pages.h"
#include "text/chinese_script.h"

namespace library {

// The contents of a merged book: the chapters the download merged, each
// with the part the merge reported for it (chapter 1 first).
std::vector<shelf::ShelfChapter> MergedContents(
    const std::vector<std::optional<download::BookPart>>& parts,
    const std::vector<download::ChapterEntry>& chapters,
    const std::map<int, download::Suspicion>& suspects = {});

// A merged book on the shelf: its file, its chapters in order with where
// each lies in it, and the script it was written in.
struct MergedBook {
  std::string path;
  std::vector<download::HeldChapter> chapters;
  std::string script;  // "s2t", "t2s", "none"; empty when not known
  // Whether a download in `script` may take its chapters as they stand; a
  // book whose script is not known is taken to be in any.
  bool WrittenIn(text::ChineseScript wanted) const;
};
// The merged book of shelf row `book` with its `contents`; nothing when
// the row has none.
std::optional<MergedBook> MergedBookOf(const shelf::ShelfBook& book,
                                       const std::vector<shelf::ShelfChapter>& contents);

// The chapters of `rows`, the book's chapter list as the site gives it now,
// that the book does not hold at all (download::ReviseBook), or for a book
// never merged the list beyond the chapters downloaded.
int NewChapters(const shelf::ShelfBook& book, const std::optional<MergedBook>& merged,
                const std::vector<sources::ChapterRow>& rows);
// `rows` as a download takes them.
std::vector<download::ChapterEntry> EntriesOf(const std::vector<sources::ChapterRow>& rows);

// A merged part as the shelf keeps it, and back.
shelf::StoredPart StoredPartOf(const download::BookPart& part);
download::BookPart BookPartOf(const shelf::StoredPart& part);

}  // namespace library
