#pragma once
// The download layer: getting a whole book onto disk. A worker pool
// (worker_pool.h) runs one item per chapter; the chapter index
// (chapter_index.h) keeps the book's chapter names and links; this job
// fetches each chapter through the sources layer, writes its file
// (file_names.h keeps page text from leaving the folder) and merges the
// files into the book. It uses the sources, storage and text layers and no
// window; the GUI and tovi-cli drive it alike.
//
// This header: downloading every chapter of a book on the worker pool, one
// file per chapter, and merging them into the book file: a text file, or
// an EPUB (epub_writer.h) with the same chapters under the same names. A chapter that
// cannot be fetched is tried again a few times; one that still fails is
// reported, never merged as if its empty text were the book's, and so is
// one whose file could not be written. Only files this book's download
// wrote (recorded in its index) enter the book. Files are written under
// temporary names and renamed into place, and the chapter files are deleted
// only once the book file is safely on disk.
//
// Names: the files of one download never take the name of a reserved file
// (the settings file), of another of the book's own files, or of a file
// this book did not write. Each file keeps its usual name ("【k】name.txt",
// "book  author.ini", "book  author.txt") unless it is taken; then it gets
// the first free one of "… (2)", "… (3)" and so on before the extension. A
// chapter file's other name is recorded in the index; the index of the book
// is the first of its names that holds this book's index. The book file
// replaces only the book this book merged before (`earlierBook`); any
// other file of its name may be another book's. Nothing written into the
// download folder follows a symbolic link.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/message.h"
#include "download/book_parts.h"
#include "download/book_revision.h"
#include "download/chapter_check.h"
#include "download/chapter_index.h"
#include "download/file_plan.h"
#include "download/host_limiter.h"
#include "download/names_in_use.h"
#include "download/worker_pool.h"
#include "text/chinese_script.h"

class QLockFile;

namespace sources {
struct RuleSourceSet;
struct SiteContext;
}  // namespace sources
namespace web {
class CoverFetcher;
class PageFetcher;
}  // namespace web

namespace download {

// "当前进度：" and the percentage with at most six significant digits.
std::string ProgressText(float percent);

struct DownloadRequest {
  std::string downloadRoot;
  std::string bookName;
  std::string author;
  sources::SourceId source;
  // The rule sources, for a book from one of them; they outlive the job.
  const sources::RuleSourceSet* rules = nullptr;
  std::string bookLink;  // with the source, tells this book's files from others
  int threads = 15;
  std::vector<ChapterEntry> chapters;
  // Files no download may take or replace, whatever the names from the
  // site say: the settings file and the shelf's database.
  std::vector<std::string> reservedPaths;
  // Chapters whose files an earlier run of this book wrote, unchanged since,
  // are kept and not fetched again; false fetches every chapter anew.
  bool resume = true;
  // A book merged before (book_revision.h): that book's file and, by
  // chapter number in `chapters`, where each chapter it holds lies in it
  // (in the request's format). Those chapters are not fetched: the merge
  // takes them from that book as they stand, converted as they were. A part
  // the book no longer holds as merged is fetched like any other chapter;
  // should that fail, the book is not merged, for it would lose the
  // chapter.
  std::string earlierBook;
  std::map<int, BookPart> inEarlierBook;
  // Of those, the chapters fetched all the same: the text fetched takes the
  // held one's place only when it passes the chapter checks; otherwise, and
  // when the fetch fails, the book keeps the text it holds.
  std::set<int> fetchAgain;
  // Chapters the book holds that the site no longer lists, kept; the
  // question before the merge names them.
  std::vector<UnlistedChapter> unlisted;
  // False for a chapter list that could not be read whole: the chapters are
  // downloaded, but no book is merged from them.
  bool listComplete = true;
  BookFormat format = BookFormat::kText;
  // The book's chapters and names in this script (the chapter files keep
  // the site's text).
  text::ChineseScript script = text::ChineseScript::kAsWritten;
  // For an EPUB book: its cover picture's bytes (empty for none). Called
  // once by Merge, on Merge's thread, so it may fetch (LoadBookCover).
  std::function<std::string()> cover;
  int attempts = 4;                           // per chapter
  std::chrono::milliseconds retryPause{500};  // doubled after each failed attempt
  // A site that answers 429 or 503 is busy, not failing: the download asks
  // it for fewer chapters at once (host_limiter.h) and asks again for the
  // refused chapter without using up one of its attempts, this many times
  // per chapter; past that, each refusal counts as a failed attempt.
  int freeRefusals = 10;
  std::chrono::seconds longestPause{120};  // a longer Retry-After counts as this
  // For downloads that run at once (tovi-cli update): one limiter for them
  // all, so that every request to a host goes through one window (null:
  // the job's own), and the names they have planned (null: none shared).
  // Both outlive the job.
  HostLimiter* hostLimiter = nullptr;
  NamesInUse* namesInUse = nullptr;
};

// Sets up `request`, whose `chapters` are the site's list now, as the
// download of the book merged at `bookPath` holding `held`: the chapters
// in the revised book's order, what the book holds, what is fetched again
// and what the list no longer has. `fetchAll` asks for every chapter anew.
// The revision, for its counts.
BookRevision ReviseRequest(DownloadRequest& request, const std::string& bookPath,
                           const std::vector<HeldChapter>& held, bool fetchAll);

class DownloadJob {
 public:
  // Where a download stands after each chapter.
  struct Progress {
    std::string text;  // "当前进度：…%", as the window shows it
    int handled = 0;   // chapters finished, well or not
    int failed = 0;    // of those, the ones that could not be fetched or written
    int total = 0;
  };
  // Receives each new progress on a worker thread, in order; it must hand
  // it on without waiting for anything.
  using ProgressSink = std::function<void(const Progress& progress)>;

  DownloadJob(WorkerPool& pool, const web::PageFetcher& fetcher);
  // Stops the download (see Abort).
  ~DownloadJob();
  DownloadJob(const DownloadJob&) = delete;
  DownloadJob& operator=(const DownloadJob&) = delete;

  // Checks the download folder, picks the names of the book's files, writes
  // the chapter index, starts the pool with the request's thread count and
  // queues every chapter. False, with the message to show and nothing
  // fetched, when there is nothing to download, the folder cannot be used,
  // the index cannot be written, or the pool is busy with another book or
  // cannot start its threads. A download that starts may add notes to show
  // (a file at the index's name it could not read and left alone).
  bool Start(DownloadRequest request, ProgressSink progress, common::Messages& messages);

  bool IsRunning() const { return running_; }
  // True once every queued chapter has been handled.
  bool IsIdle() const { return pool_.IsIdle(); }
  // Chapters an earlier run wrote that the last Start kept (a resumed
  // download), and the chapters it had to fetch.
  int KeptChapters() const { return keptAtStart_; }
  int ChaptersToFetch() const { return ChapterCount() - keptAtStart_; }
  // After Finish: the chapters this run fetched that the book takes.
  int ChaptersFetched() const;
  // Blocks until the pool is idle or `timeoutMs` passed; true when idle.
  bool WaitUntilIdle(int timeoutMs) const;

  // After the pool went idle: shuts it down and gives the question to ask,
  // which names the chapters that will have only their name in the book,
  // or the error to show.
  struct Completion {
    bool ask = false;  // ask `message` with Yes and No; else just show it
    common::Message message;
    std::vector<int> failed;  // chapter numbers, ascending
    // Chapters that downloaded but may not be the chapter (chapter_check.h),
    // by number; the message names them too.
    std::map<int, Suspicion> suspects;
    // Chapters the earlier book held whose text it no longer holds as
    // merged and that could not be fetched: merging would lose them, so
    // the book is not merged (`ask` is false).
    std::vector<int> lost;
  };
  Completion Finish();

  // Joins the chapter files this book's download wrote, in order, into the
  // book file of the request's format (a chapter without one gets its name
  // only), then deletes those files and the index. When the book cannot be
  // written nothing is deleted and the message says so. May take a while
  // (and fetch the cover): run it off the GUI thread or while painting.
  struct MergeOutcome {
    bool written = false;
    common::Messages messages;
    // By chapter (chapter 1 first): where its text lies in the book
    // written; nothing for a chapter that has only its name there.
    std::vector<std::optional<BookPart>> parts;
  };
  MergeOutcome Merge();

  // The book file of the current (or last) download: "book  author" with
  // the extension of its format, or the name Start picked in its place.
  std::string BookPath() const;
  // The file of chapter `chapter` (from 1) and the index, as Start picked them.
  std::string ChapterPath(int chapter) const;
  const std::string& IndexPath() const { return indexPath_; }
  int ChapterCount() const { return static_cast<int>(request_.chapters.size()); }
  std::vector<int> FailedChapters() const;

  // Stops a running download at once: queued chapters are dropped and the
  // fetches under way cancelled; chapters already written stay recorded.
  void Abort();

  // Lets another download of this book (in this program or another) start:
  // Start takes the book, and Merge, Abort or the next Start give it back.
  // For a download whose chapters are not merged.
  void ReleaseBook();

 private:
  // Start's steps, in order; each gives why it refuses, empty when it
  // does not.
  std::string CheckRequest() const;  // chapters, the pool, the folder
  std::string TakeBook();            // one download of the book at a time
  // The names of the book's files; the notes on an index it left alone.
  std::optional<FilePlan> PlanNames(std::string& refusal, common::Messages& notes);
  // The chapters the earlier book holds as merged, found as they stand.
  void FindEarlierChapters(const std::map<int, ChapterRecord>& standing);
  std::string WriteIndex(const FilePlan& plan);
  void QueueChapters(const FilePlan& plan);

  // One chapter, on a worker thread: fetched with its tries, checked,
  // written and counted.
  static void RunChapter(DownloadJob& job, std::int32_t chapter, std::int32_t);
  void DownloadChapter(int chapter);
  struct FetchedChapter {
    std::optional<std::string> text;  // nothing: it could not be had
    ChapterPrint print;
  };
  FetchedChapter FetchChapter(int chapter);
  // Records the chapter in the index, then writes its file; its record
  // when both went well.
  std::optional<ChapterRecord> WriteChapter(int chapter, const std::string& text);
  void CountChapter(int chapter, std::optional<ChapterRecord> record, ChapterPrint print);
  // Waits `pause` unless the job is aborted meanwhile; false when aborted.
  bool PauseUnlessAborted(std::chrono::milliseconds pause);

  // Finish's steps.
  // The chapter files recorded as this book's, as recorded (unchecked).
  std::map<int, ChapterRecord> RecordedFiles() const;
  // Those whose files still hold what was written, read back on every
  // core; with `prints`, the print of each (made from its file where this
  // run did not fetch it).
  std::map<int, ChapterRecord> StandingFiles(std::map<int, ChapterPrint>* prints) const;
  // The prints of the chapters taken from the earlier book.
  std::map<int, ChapterPrint> EarlierPrints() const;
  // Which chapters fetched again keep the earlier book's text instead
  // (heldWins_), and the book's suspects then.
  std::map<int, Suspicion> CheckBookKeepingHeld(const std::map<int, ChapterRecord>& files,
                                                std::map<int, ChapterPrint> prints);
  // The chapters that have neither a standing file nor a part in the
  // earlier book, ascending.
  std::vector<int> FailedAmong(const std::map<int, ChapterRecord>& files) const;
  std::string CompletionText(const Completion& completion) const;

  MergeOutcome MergeBook();
  // Removes the chapter files a merged book took in, and the index.
  void RemoveMergedFiles(const std::vector<std::string>& files, const std::string& bookPath);

  WorkerPool& pool_;
  const web::PageFetcher& fetcher_;
  // Held from Start to the end of Merge: no two downloads of the user's,
  // in any process, write one book's files at once.
  std::unique_ptr<QLockFile> bookLock_;
  DownloadRequest request_;  // fixed while the pool runs; read by the workers
  std::string indexPath_;
  std::string bookPath_;
  std::vector<std::string> chapterPaths_;  // by chapter, from 1; fixed while the pool runs
  std::map<int, std::string> fileNames_;   // chapter files not under their usual name
  bool suspectsInIndex_ = false;           // the index names suspect chapters
  ProgressSink progress_;
  bool running_ = false;  // owning thread only

  // Guards progressPercent_, written_ and handled_; allHandled_ waits on
  // it. The progress sink is called under it too, so texts go out in order.
  mutable std::mutex progressMutex_;
  mutable std::condition_variable allHandled_;
  float stepPercent_ = 0;
  float progressPercent_ = 0;
  // Chapter files of this book: written in this run, or in an earlier one
  // and still standing.
  std::map<int, ChapterRecord> written_;
  // What the chapter checks keep of the chapters fetched in this run.
  std::map<int, ChapterPrint> prints_;
  // Chapters the earlier book holds as merged, taken as they stand; fixed
  // while the pool runs.
  std::map<int, BookPart> fromEarlierBook_;
  // Chapters fetched again whose text fetched did not pass the checks
  // over the whole book: the earlier book's text stays. Set by Finish.
  std::set<int> heldWins_;
  int handled_ = 0;        // chapters finished, well or not
  int keptAtStart_ = 0;    // owning thread only
  int failedInRun_ = 0;    // guarded by progressMutex_
  std::mutex indexMutex_;  // one append to the index at a time

  // How many chapter requests each host may have in flight: the request's
  // shared limiter, else limiter_.
  HostLimiter& Limiter() { return request_.hostLimiter ? *request_.hostLimiter : limiter_; }
  HostLimiter limiter_;
  // The names this job added to the request's NamesInUse, until it ends.
  std::vector<std::string> namesAdded_;

  std::atomic<bool> aborted_{false};
  std::mutex abortMutex_;  // with abortChanged_, wakes retry pauses
  std::condition_variable abortChanged_;
};

}  // namespace download
