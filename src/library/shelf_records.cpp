/*
 * Translates between the shelf's own records and the download's types. Parts are copied field for
 * field in both directions. A merge's parts and chapter entries become numbered shelf chapters,
 * and stored chapters become a MergedBook that a download can revise. NewChapters compares the
 * site's current list against that MergedBook when one exists, and otherwise against a plain
 * count.
 */
#include "library/shelf_records.h"

#include <algorithm>

namespace library {

shelf::StoredPart StoredPartOf(const download::BookPart& part) {
  return {.offset = part.offset, .size = part.size, .crc = part.crc};
}

download::BookPart BookPartOf(const shelf::StoredPart& part) {
  return {.offset = part.offset, .size = part.size, .crc = part.crc};
}

std::vector<shelf::ShelfChapter> MergedContents(
    const std::vector<std::optional<download::BookPart>>& parts,
    const std::vector<download::ChapterEntry>& chapters,
    const std::map<int, download::Suspicion>& suspects) {
  std::vector<shelf::ShelfChapter> contents;
  // Chapters are numbered from 1, and only as many as both lists cover are kept: 10 parts and 8
  // entries give chapters 1 to 8. Suspects are looked up by that same number.
  for (std::size_t k = 1; k <= parts.size() && k <= chapters.size(); ++k) {
    const auto suspect = suspects.find(static_cast<int>(k));
    contents.push_back(
        {.number = static_cast<int>(k),
         .name = chapters[k - 1].name,
         .link = chapters[k - 1].link,
         .part = parts[k - 1] ? std::optional(StoredPartOf(*parts[k - 1])) : std::nullopt,
         .suspect = suspect != suspects.end() ? suspect->second.Reason() : ""});
  }
  return contents;
}

bool MergedBook::WrittenIn(text::ChineseScript wanted) const {
  // A book with no recorded script may be taken as written in any script.
  if (script.empty()) return true;
  const std::optional<text::ChineseScript> written = text::ParseScriptConversion(script);
  // A script string that does not parse matches no script, so the book's chapters are not taken as
  // they stand.
  return written && *written == wanted;
}

std::optional<MergedBook> MergedBookOf(const shelf::ShelfBook& book,
                                       const std::vector<shelf::ShelfChapter>& contents) {
  // A book whose chapters the shelf does not know (one found by a scan) is
  // not one a download may take chapters from, nor replace.
  if (book.book.empty() || contents.empty()) return std::nullopt;
  MergedBook merged{.path = book.book, .chapters = {}, .script = book.script};
  for (const shelf::ShelfChapter& chapter : contents) {
    merged.chapters.push_back(
        {.name = chapter.name,
         .link = chapter.link,
         .part = chapter.part ? std::optional(BookPartOf(*chapter.part)) : std::nullopt,
         .suspect = !chapter.suspect.empty()});
  }
  return merged;
}

std::vector<download::ChapterEntry> EntriesOf(const std::vector<sources::ChapterRow>& rows) {
  std::vector<download::ChapterEntry> entries;
  entries.reserve(rows.size());
  for (const sources::ChapterRow& row : rows) entries.push_back({row.name, row.link});
  return entries;
}

int NewChapters(const shelf::ShelfBook& book, const std::optional<MergedBook>& merged,
                const std::vector<sources::ChapterRow>& rows) {
  // For a book never merged, this counts rows beyond those downloaded, never below zero: 120 rows
  // with 100 downloaded give 20, and 90 rows give 0.
  if (!merged) return std::max(0, static_cast<int>(rows.size()) - book.downloaded);
  // UpdateBook passes false as the last argument when the book is in the wanted script.
  return download::ReviseBook(merged->chapters, EntriesOf(rows), false).fresh;
}

}  // namespace library
