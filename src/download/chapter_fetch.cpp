// One chapter of a download, on a worker thread: fetched with its tries
// through the host's limiter, checked, recorded in the index, written, and
// counted in the progress.

#include "download/download_job.h"
#include "sources/book_source.h"
#include "storage/file_io.h"
#include "text/charset.h"
#include "web/url.h"

namespace download {

void DownloadJob::RunChapter(DownloadJob& job, std::int32_t chapter, std::int32_t) {
  job.DownloadChapter(chapter);
}

bool DownloadJob::PauseUnlessAborted(std::chrono::milliseconds pause) {
  std::unique_lock lock(abortMutex_);
  return !abortChanged_.wait_for(lock, pause, [this] { return aborted_.load(); });
}

void DownloadJob::DownloadChapter(int chapter) {
  FetchedChapter fetched = FetchChapter(chapter);
  // A chapter the earlier book holds keeps the text it has there unless
  // the one fetched passes the chapter's own checks.
  if (fromEarlierBook_.contains(chapter) && fetched.print.own) fetched.text.reset();
  // A chapter that failed leaves no file: an earlier good copy stays, and
  // the merge question names the chapters left without one.
  std::optional<ChapterRecord> record;
  if (fetched.text) record = WriteChapter(chapter, *fetched.text);
  CountChapter(chapter, std::move(record), std::move(fetched.print));
}

DownloadJob::FetchedChapter DownloadJob::FetchChapter(int chapter) {
  const ChapterEntry& entry = request_.chapters[static_cast<std::size_t>(chapter - 1)];
  const std::string host = web::UrlHost(entry.link, true);
  const int attempts = std::max(1, request_.attempts);
  std::chrono::milliseconds pause = request_.retryPause;
  int failures = 0;
  int refusals = 0;
  // A chapter that came as a block page or empty is asked for once more,
  // after a pause; still so, it stays, and is reported.
  std::optional<FetchedChapter> suspect;
  while (failures < attempts && !entry.link.empty() && !aborted_) {
    if (!Limiter().Acquire(host)) break;
    sources::ChapterText result = sources::FetchSourceChapter(
        fetcher_, request_.rules, request_.source, entry.link, false, &aborted_);
    const bool refused = result.httpStatus == 429 || result.httpStatus == 503;
    const bool got = result.answered && result.markersFound;
    ChapterPrint print;
    if (got) print = PrintChapter(entry.name, result.text);
    // A site that answers with a block page is busy, as one that refuses.
    const bool askAgain =
        got && !suspect && print.own &&
        (print.own->kind == Suspect::kBlocked || print.own->kind == Suspect::kEmpty);
    Limiter().Release(host,
                      refused || askAgain ? HostLimiter::Answer::kRefused
                      : result.answered   ? HostLimiter::Answer::kGood
                                          : HostLimiter::Answer::kOther,
                      refused ? result.retryAfter : std::nullopt);
    if (askAgain) {
      suspect = FetchedChapter{std::move(result.text), print};
      if (!PauseUnlessAborted(request_.retryPause)) break;
      continue;
    }
    if (got) return {std::move(result.text), print};
    // The limiter has already made room for a busy site: asking again at
    // once waits for its turn.
    if (refused && refusals < request_.freeRefusals) {
      ++refusals;
      continue;
    }
    if (++failures < attempts) {
      if (!PauseUnlessAborted(pause)) break;
      pause *= 2;
    }
  }
  if (suspect && !aborted_) return std::move(*suspect);
  return {};
}

std::optional<ChapterRecord> DownloadJob::WriteChapter(int chapter, const std::string& text) {
  // The record goes into the index before the file takes its name: a run
  // stopped between the two leaves a record without its file, which a rerun
  // simply fetches again, never a good file without a record, which it
  // would have to fetch again for nothing. (The index is not flushed for
  // each record: after a power cut either may be missing, and a resumed
  // run keeps a file only when it matches its record's size and SHA-256.)
  const std::string bytes = text::ToGbk(text);
  ChapterRecord made = ChapterRecord::Of(bytes);
  storage::WriteResult recorded;
  {
    std::lock_guard lock(indexMutex_);
    recorded = AppendChapterRecord(indexPath_, chapter, made);
  }
  // A file the index does not record would not be this book's to merge
  // or to write again: without the record, the chapter failed.
  if (!recorded || !storage::WriteFileAtomically(ChapterPath(chapter), bytes)) return std::nullopt;
  return made;
}

void DownloadJob::CountChapter(int chapter, std::optional<ChapterRecord> record,
                               ChapterPrint print) {
  std::lock_guard lock(progressMutex_);
  if (record) {
    written_.insert_or_assign(chapter, std::move(*record));
    prints_.insert_or_assign(chapter, std::move(print));
  } else if (!fromEarlierBook_.contains(chapter)) {
    ++failedInRun_;
  }
  progressPercent_ += stepPercent_;
  ++handled_;
  if (progress_) {
    progress_({ProgressText(progressPercent_), handled_, failedInRun_, ChapterCount()});
  }
  if (handled_ >= ChapterCount()) allHandled_.notify_all();
}

}  // namespace download
