// The end of a download's fetching: the files read back and checked, the
// whole book checked (keeping the earlier book's text where a chapter
// fetched again did not pass), and the question or the error to show.

#include "download/download_job.h"
#include "download/in_order.h"
#include "download/job_texts.h"
#include "storage/file_io.h"
#include "text/charset.h"

namespace download {

DownloadJob::Completion DownloadJob::Finish() {
  pool_.Shutdown();
  running_ = false;
  Completion completion;
  if (ChapterCount() <= 0) {
    completion.message = {texts::kMergeCountError, common::kSystemTitle,
                          common::MessageIcon::kError};
    return completion;
  }
  std::map<int, ChapterPrint> prints;
  const std::map<int, ChapterRecord> files = StandingFiles(&prints);
  completion.failed = FailedAmong(files);
  completion.suspects = CheckBookKeepingHeld(files, std::move(prints));
  // Text the earlier book held that is now neither there nor fetched.
  for (const auto& [k, part] : request_.inEarlierBook) {
    if (k >= 1 && k <= ChapterCount() && !fromEarlierBook_.contains(k) && !files.contains(k)) {
      completion.lost.push_back(k);
    }
  }
  // The index names the suspect chapter files, so that a run that resumes
  // fetches them again. Should that fail, the index still says what it said.
  if ((!completion.suspects.empty() || suspectsInIndex_) &&
      WriteBookIndex(indexPath_, {request_.source, request_.bookLink}, request_.chapters,
                     fileNames_, files, completion.suspects)) {
    suspectsInIndex_ = !completion.suspects.empty();
  }
  // A list read in part, or a chapter the book would lose: the chapter
  // files and the index stay for the next run.
  completion.ask = request_.listComplete && completion.lost.empty();
  completion.message = {CompletionText(completion), common::kSystemTitle,
                        completion.ask ? common::MessageIcon::kQuestion
                                       : common::MessageIcon::kError};
  return completion;
}

std::map<int, ChapterPrint> DownloadJob::EarlierPrints() const {
  std::map<int, ChapterPrint> prints;
  if (fromEarlierBook_.empty()) return prints;
  const std::unique_ptr<BookReader> earlier =
      BookReader::Open(request_.earlierBook, request_.format);
  if (!earlier) return prints;
  for (const auto& [k, part] : fromEarlierBook_) {
    const std::optional<std::string> bytes = earlier->Read(part);
    if (!bytes) continue;
    prints.emplace(k, PrintChapter(request_.chapters[static_cast<std::size_t>(k - 1)].name,
                                   ChapterTextOfPart(request_.format, *bytes).value_or("")));
  }
  return prints;
}

std::map<int, Suspicion> DownloadJob::CheckBookKeepingHeld(
    const std::map<int, ChapterRecord>& files, std::map<int, ChapterPrint> prints) {
  std::set<int> fetchedNow;
  {
    std::lock_guard lock(progressMutex_);
    for (const auto& [k, print] : prints_) fetchedNow.insert(k);
  }
  // The chapters taken from the earlier book are the book's too: copies of
  // them, and the median length, count them.
  const std::map<int, ChapterPrint> held = EarlierPrints();
  for (const auto& [k, print] : held) prints.try_emplace(k, print);
  heldWins_.clear();
  const auto keepHeld = [&](int k) {
    heldWins_.insert(k);
    prints.erase(k);
    if (const auto it = held.find(k); it != held.end()) prints.emplace(*it);
  };
  // A chapter fetched again replaces the text the book holds only when
  // this run fetched it and it passes the checks over the whole book.
  const auto fetchedAgain = [&](int k) {
    return fromEarlierBook_.contains(k) && files.contains(k) && !heldWins_.contains(k);
  };
  for (const int k : request_.fetchAgain) {
    if (fetchedAgain(k) && !fetchedNow.contains(k)) keepHeld(k);
  }
  std::map<int, Suspicion> suspects = CheckBook(prints);
  bool keptAny = false;
  for (const int k : request_.fetchAgain) {
    if (fetchedAgain(k) && suspects.contains(k)) {
      keepHeld(k);
      keptAny = true;
    }
  }
  return keptAny ? CheckBook(prints) : suspects;
}

std::string DownloadJob::CompletionText(const Completion& completion) const {
  if (!request_.listComplete) return texts::kListIncomplete;
  if (!completion.lost.empty()) {
    return texts::kHeldTextLost +
           texts::ListChapters(completion.lost, texts::kFailedNumbersShown) +
           texts::kHeldTextLostEnd;
  }
  std::string text = texts::kFinished;
  const std::size_t named = texts::kChaptersNamed;
  if (!request_.unlisted.empty()) {
    text += "\n网站的目录里已没有这 " + std::to_string(request_.unlisted.size()) +
            " 章，书里照旧保留：";
    for (std::size_t i = 0; i < request_.unlisted.size() && i < named; ++i) {
      const UnlistedChapter& chapter = request_.unlisted[i];
      text += "\n第 " + std::to_string(chapter.number) + " 章 " + chapter.name;
    }
    if (request_.unlisted.size() > named) {
      text += "\n另有 " + std::to_string(request_.unlisted.size() - named) + " 章";
    }
  }
  if (!completion.failed.empty()) {
    text += "\n其中 " + std::to_string(completion.failed.size()) + " 章下载失败（" +
            texts::ListChapters(completion.failed, texts::kFailedNumbersShown) +
            "），整合后这些章节只有章节名。";
  }
  if (!completion.suspects.empty()) {
    text += "\n" + std::to_string(completion.suspects.size()) + " 章下载了，但可能不是正文：";
    std::size_t shown = 0;
    for (const auto& [k, why] : completion.suspects) {
      if (shown++ == named) break;
      text += "\n第 " + std::to_string(k) + " 章 " +
              request_.chapters[static_cast<std::size_t>(k - 1)].name + "（" +
              texts::SuspectText(why) + "）";
    }
    if (completion.suspects.size() > named) {
      text += "\n另有 " + std::to_string(completion.suspects.size() - named) + " 章";
    }
  }
  return text;
}

std::map<int, ChapterRecord> DownloadJob::RecordedFiles() const {
  std::lock_guard lock(progressMutex_);
  return written_;
}

std::map<int, ChapterRecord> DownloadJob::StandingFiles(
    std::map<int, ChapterPrint>* prints) const {
  std::map<int, ChapterPrint> fetched;  // in this run
  {
    std::lock_guard lock(progressMutex_);
    fetched = prints_;
  }
  const std::map<int, ChapterRecord> recorded = RecordedFiles();
  if (prints) prints->clear();
  // Read back and checked on every core; a chapter an earlier run fetched
  // is printed from its file.
  const std::vector<std::pair<int, ChapterRecord>> written(recorded.begin(), recorded.end());
  std::map<int, ChapterRecord> standing;
  struct Read {
    bool stands = false;
    std::optional<ChapterPrint> print;
  };
  PrepareInOrder<Read>(
      static_cast<int>(written.size()), HelperThreads(),
      [&](int i) {
        const auto& [k, record] = written[static_cast<std::size_t>(i - 1)];
        Read read;
        const std::optional<std::string> bytes =
            storage::ReadFileBytes(ChapterPath(k), {.followLink = false, .exactSize = record.size});
        read.stands = bytes && record.Matches(*bytes);
        if (prints && read.stands && !fetched.contains(k)) {
          read.print = PrintChapter(request_.chapters[static_cast<std::size_t>(k - 1)].name,
                                    text::FromGbk(*bytes));
        }
        return read;
      },
      [&](int i, Read&& read) {
        const auto& [k, record] = written[static_cast<std::size_t>(i - 1)];
        if (!read.stands) return true;
        standing.insert({k, record});
        if (!prints) return true;
        if (read.print) {
          prints->emplace(k, std::move(*read.print));
        } else if (const auto it = fetched.find(k); it != fetched.end()) {
          prints->emplace(k, it->second);
        }
        return true;
      });
  return standing;
}

int DownloadJob::ChaptersFetched() const {
  std::lock_guard lock(progressMutex_);
  int fetched = 0;
  for (const auto& [k, print] : prints_) fetched += heldWins_.contains(k) ? 0 : 1;
  return fetched;
}

std::vector<int> DownloadJob::FailedChapters() const {
  return FailedAmong(StandingFiles(nullptr));
}

std::vector<int> DownloadJob::FailedAmong(const std::map<int, ChapterRecord>& files) const {
  std::vector<int> failed;
  for (int k = 1; k <= ChapterCount(); ++k) {
    if (!files.contains(k) && !fromEarlierBook_.contains(k)) failed.push_back(k);
  }
  return failed;
}

}  // namespace download
