#pragma once
// A book's download as tovi-cli runs it, for `download` and `update`: the
// chapters fetched on a worker pool of the command's own, merged, and the
// book's row for the shelf.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/output.h"
#include "download/book_parts.h"
#include "download/download_job.h"
#include "shelf/shelf.h"
#include "sources/book_source.h"
#include "text/chinese_script.h"

namespace cli {

// What the command line asks of a download.
struct DownloadOrder {
  std::string source;  // as the command line names it
  std::string bookLink;
  std::string name, author;
  std::string folder;  // empty: the settings' download folder
  int threads = 15;
  bool merge = true;
  bool fresh = false;
  std::optional<download::BookFormat> format;  // unset: the settings' choice
  std::optional<text::ChineseScript> script;   // likewise
};

// How a download ended.
struct DownloadReport {
  std::string book;  // the book file written; empty when none
  std::string folder;
  std::string format;  // "txt" or "epub"
  int chapters = 0;
  std::vector<int> failed;
  common::Messages messages;
  // Chapters there were, but the book could not be downloaded or written
  // at all (the folder, the index, the book file).
  bool couldNotRun = false;
  int fetched = 0;  // chapters fetched in this run and written
  // The book written's chapters and where each lies (none when not merged).
  std::vector<shelf::ShelfChapter> contents;
  // Chapters that downloaded but may not be the chapter.
  struct Suspect {
    int number = 0;
    std::string name;
    std::string reason;  // "empty", "blocked", "garbled", "duplicate:N" or "short"
  };
  std::vector<Suspect> suspects;
  // Chapters the book held that the site's list no longer has, kept.
  std::vector<download::UnlistedChapter> unlisted;
};

// The report's suspect chapters as JSON: [{"number", "name", "reason"}].
Json SuspectsJson(const DownloadReport& report);
// The same on stderr, one line each, for the plain output.
void PrintSuspects(const DownloadReport& report, const std::string& prefix = {});

// `folder` as the shelf names it: absolute, in the system's separators.
std::string AbsoluteFolder(const std::string& folder);

// The order's folder, format and script from the settings where the
// command line left them out.
void CompleteOrder(const Environment& env, DownloadOrder& order);

// What downloads that run at once share (tovi-cli update): one politeness
// limiter for every host and the names planned in each folder; null: the
// download's own.
struct DownloadSharing {
  download::HostLimiter* limiter = nullptr;
  download::NamesInUse* names = nullptr;
};

// Downloads the chapters of `list`, the book's chapter list, and merges
// them when the order says so and the list is complete. With the book
// merged before (`earlier`), the new book keeps every chapter it holds
// (download::ReviseRequest); `order.fresh` then fetches them again.
DownloadReport DownloadBook(const Environment& env, const sources::SourceId& source,
                            const DownloadOrder& order, const sources::ChapterListOutcome& list,
                            const shelf::MergedBook* earlier,
                            download::DownloadJob::ProgressSink progress,
                            const DownloadSharing& sharing = {});

// The shelf's record of a download that ran.
shelf::DownloadRecord ShelfRecord(const sources::SourceId& source, const DownloadOrder& order,
                                  const DownloadReport& report);

}  // namespace cli
