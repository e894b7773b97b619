#pragma once
// Downloading a book, as the window and tovi-cli both do it: the chapters
// fetched on a worker pool, the book merged in its format and script, the
// chapters a shelf book holds kept, and the book's row on the shelf.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/message.h"
#include "download/book_parts.h"
#include "download/book_revision.h"
#include "download/download_job.h"
#include "library/library.h"
#include "library/shelf_records.h"
#include "shelf/shelf.h"
#include "sources/book_pages.h"
#include "sources/source_id.h"
#include "sources/source_table.h"
#include "text/chinese_script.h"
#include "web/cover_fetcher.h"
#include "web/page_fetcher.h"

namespace library {

// What the user asks of a download.
struct DownloadOrder {
  std::string bookLink;
  std::string name, author;
  std::string folder;  // empty: the settings' download folder
  int threads = 15;
  bool merge = true;
  bool fresh = false;
  // A shelf book brought up to date: its row records the download as the
  // book's check too.
  bool update = false;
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
  // at all (the folder, the index, the book file), or merging it would
  // have lost chapters.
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
  // Why the book's row could not be written to the shelf; empty when it
  // was, or when there was nothing to write.
  std::string shelfError;
};

// `folder` as the shelf names it: absolute, in the system's separators.
std::string AbsoluteFolder(const std::string& folder);

// The order's folder, format and script from the settings where the user
// left them out.
void CompleteOrder(const Library& library, DownloadOrder& order);

// What downloads that run at once share (an update of the whole shelf):
// one politeness limiter for every host and the names planned in each
// folder; null: the download's own.
struct DownloadSharing {
  download::HostLimiter* limiter = nullptr;
  download::NamesInUse* names = nullptr;
};

// What a download reaches the sites with: the window's fetchers, or a
// command's own.
struct SiteServices {
  const web::PageFetcher& pages;
  const web::CoverFetcher& covers;
  const sources::SourceHosts& hosts;
  const sources::RuleSourceSet* rules = nullptr;
  std::string settingsPath;  // the program's own files are never written over
};

// One book's download in its steps, for a front-end that runs them as its
// user sees them: Start, then (once the job is idle) Finish, then Merge or
// Decline, then Record. The job is the front-end's: the window's on the
// program's pool, or a command's own.
class BookDownload {
 public:
  BookDownload(SiteServices services, download::DownloadJob& job)
      : services_(std::move(services)), job_(job) {}

  // Builds the job's request from `order` (completed) and `list`, the
  // book's chapter list, keeping the chapters of `earlier`, the book
  // merged before (download::ReviseRequest; `order.fresh` fetches them
  // again), and starts it. False when it could not start; the report's
  // messages say why (they also hold what a start has to say).
  bool Start(const sources::SourceId& source, const DownloadOrder& order,
             const sources::ChapterListOutcome& list, const MergedBook* earlier,
             download::DownloadJob::ProgressSink progress, const DownloadSharing& sharing = {});
  // After the job went idle: its completion, with the report's failed,
  // suspect and fetched chapters filled in. Without `ask` the book is not
  // to be merged (a list read in part, chapters the book would lose).
  const download::DownloadJob::Completion& Finish();
  // The book merged: the report's book and contents, or why not. May take
  // a while (and fetch the cover): off the GUI thread.
  void Merge();
  // The user declined the merge: the chapter files stay, the book is free.
  void Decline();
  // The book's row written to the shelf at `shelfPath` (report's
  // shelfError on failure). May wait on another program's write: off the
  // GUI thread.
  void Record(const std::string& shelfPath);

  const DownloadReport& report() const { return report_; }
  DownloadReport& report() { return report_; }
  // The chapters as the job took them (the book's as revised).
  const std::vector<download::ChapterEntry>& chapters() const { return chapters_; }

 private:
  SiteServices services_;
  download::DownloadJob& job_;
  sources::SourceId source_;
  DownloadOrder order_;
  std::vector<download::ChapterEntry> chapters_;
  download::DownloadJob::Completion completion_;
  DownloadReport report_;
};

// The book the shelf at `shelfPath` holds merged from `source` and `link`
// in `folder` and `format`, as it stands; nothing when there is none or the
// shelf cannot be read.
std::optional<MergedBook> FindEarlierBook(const std::string& shelfPath,
                                          const sources::SourceId& source, const std::string& link,
                                          const std::string& folder, download::BookFormat format);

// Downloads the chapters of `list`, the book's chapter list, and merges
// them when the order says so and the list is complete (BookDownload's
// steps in a row, on a pool of its own). The shelf is neither read nor
// written.
DownloadReport DownloadBook(const Library& library, const sources::SourceId& source,
                            const DownloadOrder& order, const sources::ChapterListOutcome& list,
                            const MergedBook* earlier, download::DownloadJob::ProgressSink progress,
                            const DownloadSharing& sharing = {});

// The shelf's record of a download that ran.
shelf::DownloadRecord ShelfRecord(const sources::SourceId& source, const DownloadOrder& order,
                                  const DownloadReport& report);

// A download from start to end: the order completed from the settings,
// the book's chapter list read, the book the shelf holds merged in this
// folder and format found (its chapters are taken from it, not fetched
// again, unless `order.fresh`), the chapters downloaded and merged, and the
// book's row written to the shelf when chapters were downloaded.
DownloadReport DownloadToShelf(const Library& library, const sources::SourceId& source,
                               DownloadOrder order, download::DownloadJob::ProgressSink progress);

}  // namespace library
