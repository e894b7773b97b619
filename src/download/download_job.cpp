// The download job's life: Start in its steps (check, take the book, plan
// the names, find what the earlier book holds, write the index, queue the
// chapters), waiting, aborting, and the paths it picked. Fetching one
// chapter is in chapter_fetch.cpp, Finish in download_finish.cpp, the
// merge in book_merge.cpp.

#include "download/download_job.h"

#include <QDir>
#include <QLockFile>
#include <QStandardPaths>
#include <cstdio>
#include <filesystem>

#include "download/file_names.h"
#include "download/job_texts.h"
#include "storage/file_io.h"

namespace download {
namespace {

std::string FileNameOf(const std::string& path) {
  return std::filesystem::path(path).filename().string();
}

}  // namespace

std::string texts::ListChapters(const std::vector<int>& chapters, std::size_t shown) {
  std::string text = "第 ";
  for (std::size_t i = 0; i < chapters.size() && i < shown; ++i) {
    if (i) text += "、";
    text += std::to_string(chapters[i]);
  }
  if (chapters.size() > shown) text += " 等";
  return text + " 章";
}

std::string texts::SuspectText(const Suspicion& why) {
  switch (why.kind) {
    case Suspect::kEmpty:
      return "没有正文";
    case Suspect::kBlocked:
      return "网站返回的是限制访问、验证或出错页面";
    case Suspect::kGarbled:
      return "乱码";
    case Suspect::kDuplicate:
      return "与第 " + std::to_string(why.sameAs) + " 章相同";
    case Suspect::kShort:
      return "比其他章节短得多";
  }
  return {};
}

std::string ProgressText(float percent) {
  char number[32];
  std::snprintf(number, sizeof number, "%.6g", static_cast<double>(percent));
  return std::string(texts::kProgressPrefix) + number + "%";
}

BookRevision ReviseRequest(DownloadRequest& request, const std::string& bookPath,
                           const std::vector<HeldChapter>& held, bool fetchAll) {
  BookRevision revision = ReviseBook(held, request.chapters, fetchAll);
  request.chapters = revision.chapters;
  request.earlierBook = bookPath;
  request.inEarlierBook = revision.held;
  request.fetchAgain = revision.fetchAgain;
  request.unlisted = revision.unlisted;
  return revision;
}

DownloadJob::DownloadJob(WorkerPool& pool, const web::PageFetcher& fetcher)
    : pool_(pool), fetcher_(fetcher) {}

DownloadJob::~DownloadJob() {
  Abort();
}

void DownloadJob::ReleaseBook() {
  bookLock_.reset();
  if (request_.namesInUse != nullptr && !namesAdded_.empty()) {
    request_.namesInUse->Remove(namesAdded_);
  }
  namesAdded_.clear();
}

bool DownloadJob::Start(DownloadRequest request, ProgressSink progress,
                        common::Messages& messages) {
  if (running_) return false;
  request_ = std::move(request);
  progress_ = std::move(progress);
  indexPath_.clear();
  bookPath_.clear();
  chapterPaths_.clear();
  std::string refusal = CheckRequest();
  if (refusal.empty()) refusal = TakeBook();
  std::optional<FilePlan> plan;
  if (refusal.empty()) plan = PlanNames(refusal, messages);
  if (plan) {
    FindEarlierChapters(plan->standing);
    refusal = WriteIndex(*plan);
  }
  if (refusal.empty() && !pool_.Start(request_.threads)) refusal = texts::kNoThreads;
  if (!refusal.empty()) {
    ReleaseBook();
    messages.push_back({refusal, common::kSystemTitle, common::MessageIcon::kError});
    return false;
  }
  pool_.SetIdleTimeout(2000);
  QueueChapters(*plan);
  return true;
}

std::string DownloadJob::CheckRequest() const {
  if (request_.chapters.empty()) return texts::kNoChapters;
  // The program's one pool may hold another window's download.
  if (pool_.PoolState() != PoolState::kStopped) return texts::kPoolBusy;
  // Before anything is fetched: a folder that cannot take the files would
  // make every chapter fail at the end.
  if (const std::string problem = storage::CheckWritableFolder(request_.downloadRoot);
      !problem.empty()) {
    return texts::kFolderUnusable + request_.downloadRoot + "\n" + problem;
  }
  return {};
}

std::string DownloadJob::TakeBook() {
  // One download of a book into a folder at a time, whichever of the user's
  // processes runs it: a lock file in the user's cache folder, named after
  // the book and the folder, gone when the download ends (one a crashed
  // process left is taken over). Where no lock can be made at all (no cache
  // folder, a full disk) the download goes on without one.
  ReleaseBook();
  const QString locks = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) +
                        QStringLiteral("/tovi/locks");
  const std::string bookKey =
      QDir(QString::fromStdString(request_.downloadRoot)).absolutePath().toStdString() + "\n" +
      request_.source.Text() + "\n" + request_.bookLink;
  if (!QDir().mkpath(locks)) return {};
  bookLock_ = std::make_unique<QLockFile>(
      locks + "/" + QString::fromStdString(storage::Sha256Hex(bookKey).substr(0, 32)) + ".lock");
  bookLock_->setStaleLockTime(std::chrono::milliseconds(0));
  if (!bookLock_->tryLock(std::chrono::milliseconds(0))) {
    if (bookLock_->error() == QLockFile::LockFailedError) return texts::kBookBusy;
    ReleaseBook();
  }
  return {};
}

std::optional<FilePlan> DownloadJob::PlanNames(std::string& refusal, common::Messages& notes) {
  // The workers and the merge read the list as the index file holds it:
  // values trimmed and capped like any index read, the same names whether
  // the chapters come from this list or from the file later.
  request_.chapters = AsIndexed(request_.chapters);
  // Downloads of this process that run at once plan one after another, each
  // clear of the names the others planned.
  std::unique_lock<std::mutex> planning;
  if (request_.namesInUse != nullptr) {
    planning = std::unique_lock(request_.namesInUse->planning());
  }
  FolderView folder = FolderOnDisk(request_.reservedPaths);
  if (NamesInUse* inUse = request_.namesInUse) {
    folder.reserved = [inUse, onDisk = std::move(folder.reserved)](const std::string& path) {
      return inUse->Contains(path) || onDisk(path);
    };
  }
  FilePlanOutcome planned = PlanFiles({.folder = request_.downloadRoot,
                                       .bookName = request_.bookName,
                                       .author = request_.author,
                                       .bookExtension = BookExtension(request_.format),
                                       .book = {request_.source, request_.bookLink},
                                       .chapters = request_.chapters,
                                       .resume = request_.resume,
                                       .ownBook = request_.earlierBook},
                                      folder);
  if (!planned.plan) {
    refusal = texts::kNoFreeName + planned.noFreeName;
    return std::nullopt;
  }
  const FilePlan& plan = *planned.plan;
  for (const auto& [path, why] : plan.unreadIndexes) {
    notes.push_back({texts::kIndexUnread + path + "\n" + why, common::kSystemTitle,
                     common::MessageIcon::kInformation});
  }
  indexPath_ = plan.indexPath;
  bookPath_ = plan.bookPath;
  chapterPaths_ = plan.chapterPaths;
  fileNames_ = plan.fileNames;
  if (request_.namesInUse != nullptr) {
    namesAdded_ = chapterPaths_;
    namesAdded_.push_back(indexPath_);
    namesAdded_.push_back(bookPath_);
    request_.namesInUse->Add(namesAdded_);
  }
  if (planning.owns_lock()) planning.unlock();
  // What a killed run left half-written under these names goes.
  std::set<std::string> names{FileNameOf(indexPath_), FileNameOf(bookPath_)};
  for (const std::string& path : chapterPaths_) names.insert(FileNameOf(path));
  storage::RemoveStaleTemporaries(request_.downloadRoot, names);
  return std::move(planned.plan);
}

void DownloadJob::FindEarlierChapters(const std::map<int, ChapterRecord>& standing) {
  // Chapters the earlier book still holds as it was merged are kept; a file
  // of this run stands before them.
  fromEarlierBook_.clear();
  heldWins_.clear();
  if (request_.inEarlierBook.empty()) return;
  const std::unique_ptr<BookReader> earlier =
      BookReader::Open(request_.earlierBook, request_.format);
  if (!earlier) return;
  for (const auto& [k, part] : request_.inEarlierBook) {
    if (k >= 1 && k <= ChapterCount() && !standing.contains(k) && earlier->Read(part)) {
      fromEarlierBook_.emplace(k, part);
    }
  }
}

std::string DownloadJob::WriteIndex(const FilePlan& plan) {
  // Suspect files of an earlier run are fetched again; until then, and if
  // fetching fails, they stand as they are.
  std::map<int, ChapterRecord> recorded = plan.standing;
  recorded.insert(plan.suspect.begin(), plan.suspect.end());
  suspectsInIndex_ = !plan.suspicions.empty();
  // Without its index a download could not be resumed, nor its files told
  // from others': it does not start.
  if (const storage::WriteResult written =
          WriteBookIndex(indexPath_, {request_.source, request_.bookLink}, request_.chapters,
                         plan.fileNames, recorded, plan.suspicions);
      !written) {
    return texts::kIndexNotWritten + indexPath_ + "\n" + written.error;
  }
  std::lock_guard lock(progressMutex_);
  written_ = std::move(recorded);
  prints_.clear();
  return {};
}

void DownloadJob::QueueChapters(const FilePlan& plan) {
  const int count = ChapterCount();
  std::vector<int> toFetch;
  for (int k = 1; k <= count; ++k) {
    if (plan.standing.contains(k)) continue;
    if (!fromEarlierBook_.contains(k) || request_.fetchAgain.contains(k)) toFetch.push_back(k);
  }
  {
    std::lock_guard lock(progressMutex_);
    stepPercent_ = static_cast<float>(100.0 / static_cast<double>(count));
    progressPercent_ = 0;
    // The kept chapters count as done: the progress goes on from them.
    handled_ = count - static_cast<int>(toFetch.size());
    for (int i = 0; i < handled_; ++i) progressPercent_ += stepPercent_;
    keptAtStart_ = handled_;
    failedInRun_ = 0;
    // A resumed download shows where it stands before its first chapter.
    if (handled_ > 0 && progress_) {
      progress_({ProgressText(progressPercent_), handled_, failedInRun_, count});
    }
  }
  if (request_.hostLimiter == nullptr) {
    limiter_.Reset(
        {.maxInFlight = std::max(1, request_.threads), .longestPause = request_.longestPause});
  }
  aborted_ = false;
  running_ = true;
  for (int k : toFetch) pool_.Submit(&DownloadJob::RunChapter, *this, k);
}

bool DownloadJob::WaitUntilIdle(int timeoutMs) const {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  {
    // Woken once, by the last chapter, rather than by every chapter.
    std::unique_lock lock(progressMutex_);
    if (!allHandled_.wait_until(lock, deadline,
                                [this] { return handled_ >= ChapterCount() || aborted_.load(); })) {
      return false;
    }
  }
  // The last item is still leaving the pool: a moment at most.
  while (!pool_.IsIdle()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    pool_.WaitItemDone(10);
  }
  return true;
}

std::string DownloadJob::BookPath() const {
  if (!bookPath_.empty()) return bookPath_;
  return BookFilePath(request_.downloadRoot, request_.bookName, request_.author,
                      BookExtension(request_.format));
}

std::string DownloadJob::ChapterPath(int chapter) const {
  if (chapter < 1 || chapter > static_cast<int>(chapterPaths_.size())) return {};
  return chapterPaths_[static_cast<std::size_t>(chapter - 1)];
}

void DownloadJob::Abort() {
  // After Finish the book is the merge's (on another thread, perhaps) to
  // give back.
  if (!running_) return;
  ReleaseBook();
  {
    std::lock_guard lock(abortMutex_);
    aborted_ = true;
  }
  abortChanged_.notify_all();
  limiter_.Cancel();
  {
    std::lock_guard lock(progressMutex_);
    allHandled_.notify_all();
  }
  pool_.Shutdown();
  running_ = false;
}

}  // namespace download
