#pragma once
// Reading a book's own pages: its chapter list, a chapter's text, its
// details and cover. Each source is its row plus a table entry and a small
// reader per kind of page, as with the searches. Everything here is safe on
// any thread.

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/message.h"
#include "sources/source_table.h"

namespace web {
class CoverFetcher;
class PageFetcher;
}  // namespace web

namespace sources {

struct RuleSourceSet;

// What the book-page readers need from outside.
struct SiteContext {
  const web::PageFetcher& pageFetcher;
  const SourceHosts& hosts;
  const RuleSourceSet* rules = nullptr;  // the rule sources, when any
};

// ---- Chapter lists ----------------------------------------------------------

struct ChapterRow {
  std::string number;  // "1", "2", ... in chapter order
  std::string name;
  std::string link;  // absolute
  bool operator==(const ChapterRow&) const = default;
};

struct ChapterListOutcome {
  std::vector<ChapterRow> rows;
  common::Messages messages;
  bool closeWindow = false;  // the chapter window closes itself (source 4's guard)
  // False when a page of a list that spans pages could not be had, even
  // when asked for again, or a bound ended the list: `rows` are those of
  // the pages before, and `messages` say so. An incomplete list is shown,
  // but never taken for the whole book: no merge follows it and no update
  // goes by it.
  bool complete = true;
};

// The chapters of the book at `bookLink` on source `source` (1 to 10); for
// any other number nothing is fetched and the outcome is empty.
ChapterListOutcome RunChapterList(const SiteContext& context, int source,
                                  const std::string& bookLink);
// The same for a book page already fetched: `pageBytes` as the site sent them.
ChapterListOutcome ReadChapterListPage(const SiteContext& context, int source,
                                       const std::string& bookLink, std::string_view pageBytes);

// ---- Chapter text -------------------------------------------------------------

struct ChapterText {
  std::string text;           // the clean chapter text; empty when none was found
  bool answered = false;      // a complete answer with a success status arrived
  bool markersFound = false;  // the page held both markers of the source
  long httpStatus = 0;
  // The wait the answer's "Retry-After" asked for, when it had one.
  std::optional<std::chrono::seconds> retryAfter;
};

// Fetches the chapter page at `link` and cuts its text with source
// `source`'s rule; `opening` first turns every "&nbsp;" into a space (the
// reader's first view). Setting `cancel` from another thread ends the
// fetch at once, as a failed one. Safe to call from many threads at once.
ChapterText FetchChapterText(const web::PageFetcher& fetcher, int source, const std::string& link,
                             bool opening, const std::atomic<bool>* cancel = nullptr);
// The text of a chapter page already fetched (`answered` stays false).
ChapterText CutChapterText(int source, std::string_view pageBytes, bool opening);
// Just the text of FetchChapterText.
std::string LoadChapterText(const web::PageFetcher& fetcher, int source, const std::string& link,
                            bool opening);

// ---- Book details -----------------------------------------------------------

struct BookDetails {
  std::string coverLink;
  std::string author;
  std::string title;
  std::string updated;
  std::string status;
  std::string latest;
  std::string description;
  bool operator==(const BookDetails&) const = default;
};

struct DetailsOutcome {
  bool openWindow = false;  // false: refused (with a message)
  BookDetails details;      // every field the source does not supply is empty
  common::Messages messages;
};

// The details of the book of a result row (its link, name and author) on
// source `source`.
DetailsOutcome ReadBookDetails(const SiteContext& context, int source, const std::string& bookLink,
                               const std::string& bookName, const std::string& author);
// The same for a book page already fetched.
DetailsOutcome ReadBookDetailsPage(const SiteContext& context, int source,
                                   std::string_view pageBytes, const std::string& bookName,
                                   const std::string& author);

// The cover picture's bytes as source `source` serves them: unpacked when
// its row says its covers come gzip-packed.
std::string LoadCover(const web::CoverFetcher& fetcher, int source, const std::string& coverLink);

}  // namespace sources
