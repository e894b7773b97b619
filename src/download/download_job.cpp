#include "download/download_job.h"

#include <algorithm>
#include <cstdio>

#include "download/file_names.h"
#include "sources/book_pages.h"
#include "storage/file_io.h"
#include "text/charset.h"

namespace download {
namespace {

const char* const kProgressPrefix = "当前进度：";
const char* const kNoChapters = "未找到章节信息！";
const char* const kPoolBusy = "另一本书正在下载，请等它下载完毕再试。";
const char* const kFinished = "下载完毕，是否整合全部章节！";
const char* const kMergeCountError = "章节整合错误！";
const char* const kBookNotWritten = "整合失败，无法写入书籍文件：";

// "第 3、7、9 章", at most `shown` numbers.
std::string ListChapters(const std::vector<int>& chapters, std::size_t shown) {
  std::string text = "第 ";
  for (std::size_t i = 0; i < chapters.size() && i < shown; ++i) {
    if (i) text += "、";
    text += std::to_string(chapters[i]);
  }
  if (chapters.size() > shown) text += " 等";
  return text + " 章";
}

}  // namespace

std::string ProgressText(float percent) {
  char number[32];
  std::snprintf(number, sizeof number, "%.6g", static_cast<double>(percent));
  return std::string(kProgressPrefix) + number + "%";
}

DownloadJob::DownloadJob(WorkerPool& pool, const web::PageFetcher& fetcher)
    : pool_(pool), fetcher_(fetcher) {}

DownloadJob::~DownloadJob() {
  Abort();
}

bool DownloadJob::Start(DownloadRequest request, ProgressSink progress,
                        common::Messages& messages) {
  if (running_) return false;
  request_ = std::move(request);
  progress_ = std::move(progress);
  indexPath_ = BookFilePath(request_.downloadRoot, request_.bookName, request_.author, ".ini");
  WriteChapterIndex(indexPath_, request_.chapters);
  // The workers read the list as the index file holds it: values trimmed and
  // capped like any index read. Reading it back once here, rather than once
  // per chapter, keeps a long book from re-reading a large file thousands of
  // times, and a file that could not be written does not empty the list.
  if (storage::ReadFileBytes(indexPath_)) {
    request_.chapters = ReadChapterIndex(indexPath_, static_cast<int>(request_.chapters.size()));
  }
  if (request_.chapters.empty()) {
    messages.push_back({kNoChapters, common::kSystemTitle, common::MessageIcon::kError});
    return false;
  }
  if (!pool_.Start(request_.threads)) {
    // Another window's download holds the program's one pool.
    messages.push_back({kPoolBusy, common::kSystemTitle, common::MessageIcon::kError});
    return false;
  }
  pool_.SetIdleTimeout(2000);
  {
    std::lock_guard lock(progressMutex_);
    stepPercent_ = static_cast<float>(100.0 / static_cast<double>(request_.chapters.size()));
    progressPercent_ = 0;
    failed_.clear();
    handled_ = 0;
  }
  aborted_ = false;
  running_ = true;
  for (int k = 1; k <= ChapterCount(); ++k) pool_.Submit(&DownloadJob::RunChapter, *this, k);
  return true;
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

void DownloadJob::RunChapter(DownloadJob& job, std::int32_t chapter, std::int32_t) {
  job.DownloadChapter(chapter);
}

bool DownloadJob::PauseUnlessAborted(std::chrono::milliseconds pause) {
  std::unique_lock lock(abortMutex_);
  return !abortChanged_.wait_for(lock, pause, [this] { return aborted_.load(); });
}

void DownloadJob::DownloadChapter(int chapter) {
  const ChapterEntry& entry = request_.chapters[static_cast<std::size_t>(chapter - 1)];
  bool ok = false;
  std::string text;
  std::chrono::milliseconds pause = request_.retryPause;
  for (int attempt = 0; attempt < std::max(1, request_.attempts) && !entry.link.empty();
       ++attempt) {
    if (attempt > 0) {
      if (!PauseUnlessAborted(pause)) break;
      pause *= 2;
    }
    if (aborted_) break;
    sources::ChapterText result =
        sources::FetchChapterText(fetcher_, request_.source, entry.link, false);
    if (result.answered && result.markersFound) {
      ok = true;
      text = std::move(result.text);
      break;
    }
  }
  // A chapter that failed leaves no file: an earlier good copy stays, and the
  // merge question names it.
  if (ok) {
    ok = storage::WriteFileReplacing(ChapterFilePath(request_.downloadRoot, chapter, entry.name),
                                     text::ToGbk(text));
  }
  std::string progressText;
  {
    std::lock_guard lock(progressMutex_);
    progressPercent_ += stepPercent_;
    progressText = ProgressText(progressPercent_);
    if (!ok) failed_.push_back(chapter);
    if (++handled_ >= ChapterCount()) allHandled_.notify_all();
  }
  if (progress_) progress_(progressText);
}

DownloadJob::Completion DownloadJob::Finish() {
  pool_.Shutdown();
  running_ = false;
  Completion completion;
  if (ChapterCount() <= 0) {
    completion.message = {kMergeCountError, common::kSystemTitle, common::MessageIcon::kError};
    return completion;
  }
  completion.failed = FailedChapters();
  std::string text = kFinished;
  if (!completion.failed.empty()) {
    text += "\n其中 " + std::to_string(completion.failed.size()) + " 章下载失败（" +
            ListChapters(completion.failed, 30) + "），整合后这些章节只有章节名。";
  }
  completion.ask = true;
  completion.message = {text, common::kSystemTitle, common::MessageIcon::kQuestion};
  return completion;
}

std::vector<int> DownloadJob::FailedChapters() const {
  std::lock_guard lock(progressMutex_);
  std::vector<int> failed = failed_;
  std::sort(failed.begin(), failed.end());
  return failed;
}

std::string DownloadJob::BookPath() const {
  return BookFilePath(request_.downloadRoot, request_.bookName, request_.author, ".txt");
}

DownloadJob::MergeOutcome DownloadJob::Merge() {
  MergeOutcome outcome;
  const std::string bookPath = BookPath();
  // Written chapter by chapter into a temporary file, so a long book never
  // sits in memory whole and a failed write leaves every chapter file.
  storage::ReplacingFileWriter book(bookPath);
  bool good = true;
  std::vector<std::string> chapterPaths;
  for (int k = 1; good && k <= ChapterCount(); ++k) {
    const ChapterEntry& entry = request_.chapters[static_cast<std::size_t>(k - 1)];
    const std::string path = ChapterFilePath(request_.downloadRoot, k, entry.name);
    chapterPaths.push_back(path);
    const std::string body = storage::ReadFileBytes(path).value_or(std::string());
    const std::string block = text::ToGbk(entry.name) + "\r\n" + body + "\r\n\r\n";
    good = book.Write(block);
  }
  if (!good || !book.Commit()) {
    outcome.messages.push_back(
        {kBookNotWritten + bookPath, common::kSystemTitle, common::MessageIcon::kError});
    return outcome;
  }
  for (const std::string& path : chapterPaths) storage::RemoveFile(path);
  storage::RemoveFile(indexPath_);
  outcome.written = true;
  return outcome;
}

void DownloadJob::Abort() {
  if (!running_) return;
  {
    std::lock_guard lock(abortMutex_);
    aborted_ = true;
  }
  abortChanged_.notify_all();
  {
    std::lock_guard lock(progressMutex_);
    allHandled_.notify_all();
  }
  pool_.Shutdown();
  running_ = false;
}

}  // namespace download
