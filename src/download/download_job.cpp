#include "download/download_job.h"

#include <QDir>
#include <QLockFile>
#include <QStandardPaths>
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <mutex>
#include <optional>

#include "download/epub_writer.h"
#include "download/file_names.h"
#include "download/file_plan.h"
#include "download/in_order.h"
#include "sources/book_source.h"
#include "storage/file_io.h"
#include "text/charset.h"
#include "text/text_ops.h"
#include "web/url.h"

namespace download {
namespace {

const char* const kProgressPrefix = "当前进度：";
const char* const kNoChapters = "未找到章节信息！";
const char* const kPoolBusy = "另一本书正在下载，请等它下载完毕再试。";
const char* const kNoThreads = "无法启动下载线程，请关闭一些程序后再试。";
const char* const kFolderUnusable = "无法使用下载文件夹：";
const char* const kFinished = "下载完毕，是否整合全部章节！";
const char* const kMergeCountError = "章节整合错误！";
const char* const kBookNotWritten = "整合失败，无法写入书籍文件：";
const char* const kIndexNotWritten = "无法写入章节索引，下载没有开始：";
const char* const kIndexUnread = "这个索引文件无法读取，原样保留，本书另用新的索引：";
const char* const kNoFreeName = "下载文件夹里没有可用的文件名：";
const char* const kBookBusy = "这本书正在别处下载或整合（另一个窗口或程序），请等它完毕再试。";
constexpr int kRemovingThreads = 8;
const char* const kEarlierBookChanged = "原来的书里这一章已经改动，无法整合：第 ";
const char* const kHeldTextLost = "原来的书里";
const char* const kHeldTextLostEnd =
    "已经改动，又没能重新下载：整合会丢掉这些章节，所以没有整合，原来的书保持不变。"
    "已下载的章节留在下载文件夹里，稍后再下载一次即可。";
const char* const kListIncomplete =
    "下载完毕，但章节目录没有读全：为免漏掉章节，没有整合成书。"
    "已下载的章节留在下载文件夹里，请稍后重新打开章节目录再下载一次。";
// How many names ("… (2)", "… (3)"…) a book's index and book file, and
// each chapter file, may try.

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

// The text of a part of a merged book: a text book's bytes, or an EPUB
// chapter document's paragraphs.
std::string PartText(const std::string& part, BookFormat format) {
  if (format != BookFormat::kEpub) return text::FromGbk(part);
  std::string out;
  for (std::size_t at = part.find("<p>"); at != std::string::npos; at = part.find("<p>", at)) {
    const std::size_t end = part.find("</p>", at);
    if (end == std::string::npos) break;
    out += part.substr(at + 3, end - at - 3) + "\n";
    at = end;
  }
  for (const auto& [entity, character] :
       {std::pair{"&lt;", "<"}, std::pair{"&gt;", ">"}, std::pair{"&quot;", "\""},
        std::pair{"&#39;", "'"}, std::pair{"&amp;", "&"}}) {
    out = text::ReplaceAll(out, entity, character);
  }
  return out;
}

std::string FileNameOf(const std::string& path) {
  return std::filesystem::path(path).filename().string();
}

// The suspect chapters a finished download's message names, at most.
constexpr std::size_t kSuspectsShown = 20;

// Why a chapter may not be the chapter, for the user.
std::string SuspectText(const Suspicion& why) {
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

}  // namespace

std::optional<BookFormat> ParseBookFormat(std::string_view name) {
  while (!name.empty() && (name.front() == ' ' || name.front() == '\t')) name.remove_prefix(1);
  while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
  const auto is = [name](std::string_view word) {
    return std::equal(name.begin(), name.end(), word.begin(), word.end(), [](char a, char b) {
      return std::tolower(static_cast<unsigned char>(a)) == b;
    });
  };
  if (is("txt")) return BookFormat::kText;
  if (is("epub")) return BookFormat::kEpub;
  return std::nullopt;
}

const char* BookExtension(BookFormat format) {
  return format == BookFormat::kEpub ? ".epub" : ".txt";
}

std::string LoadBookCover(const sources::SiteContext& site, const web::CoverFetcher& covers,
                          const sources::SourceId& source, const std::string& bookLink,
                          const std::string& bookName, const std::string& author) {
  const sources::DetailsOutcome details =
      sources::SourceDetails(site, source, bookLink, bookName, author);
  if (!details.openWindow || details.details.coverLink.empty()) return {};
  return sources::SourceCover(covers, source, details.details.coverLink);
}

std::string ProgressText(float percent) {
  char number[32];
  std::snprintf(number, sizeof number, "%.6g", static_cast<double>(percent));
  return std::string(kProgressPrefix) + number + "%";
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
  const auto refuse = [&](std::string text) {
    ReleaseBook();
    messages.push_back({std::move(text), common::kSystemTitle, common::MessageIcon::kError});
    return false;
  };
  if (request_.chapters.empty()) return refuse(kNoChapters);
  // The program's one pool may hold another window's download.
  if (pool_.PoolState() != PoolState::kStopped) return refuse(kPoolBusy);
  // Before anything is fetched: a folder that cannot take the files would
  // make every chapter fail at the end.
  if (const std::string problem = storage::CheckWritableFolder(request_.downloadRoot);
      !problem.empty()) {
    return refuse(kFolderUnusable + request_.downloadRoot + "\n" + problem);
  }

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
  if (QDir().mkpath(locks)) {
    bookLock_ = std::make_unique<QLockFile>(
        locks + "/" + QString::fromStdString(storage::Sha256Hex(bookKey).substr(0, 32)) + ".lock");
    bookLock_->setStaleLockTime(std::chrono::milliseconds(0));
    if (!bookLock_->tryLock(std::chrono::milliseconds(0))) {
      if (bookLock_->error() == QLockFile::LockFailedError) return refuse(kBookBusy);
      ReleaseBook();
    }
  }
  // The workers and the merge read the list as the index file holds it:
  // values trimmed and capped like any index read, the same names whether
  // the chapters come from this list or from the file later.
  request_.chapters = AsIndexed(request_.chapters);
  const int count = static_cast<int>(request_.chapters.size());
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
  if (!planned.plan) return refuse(kNoFreeName + planned.noFreeName);
  FilePlan& plan = *planned.plan;
  for (const auto& [path, why] : plan.unreadIndexes) {
    messages.push_back({kIndexUnread + path + "\n" + why, common::kSystemTitle,
                        common::MessageIcon::kInformation});
  }
  indexPath_ = plan.indexPath;
  bookPath_ = plan.bookPath;
  chapterPaths_ = std::move(plan.chapterPaths);
  if (request_.namesInUse != nullptr) {
    namesAdded_ = chapterPaths_;
    namesAdded_.push_back(indexPath_);
    namesAdded_.push_back(bookPath_);
    request_.namesInUse->Add(namesAdded_);
  }
  if (planning.owns_lock()) planning.unlock();
  // What a killed run left half-written under these names goes.
  {
    std::set<std::string> names;
    for (const std::string* path : {&indexPath_, &bookPath_}) names.insert(FileNameOf(*path));
    for (const std::string& path : chapterPaths_) names.insert(FileNameOf(path));
    storage::RemoveStaleTemporaries(request_.downloadRoot, names);
  }
  std::map<int, ChapterRecord> standing = std::move(plan.standing);
  // Suspect files of an earlier run are fetched again; until then, and if
  // fetching fails, they stand as they are.
  std::map<int, ChapterRecord> recorded = standing;
  recorded.insert(plan.suspect.begin(), plan.suspect.end());
  fileNames_ = plan.fileNames;
  suspectsInIndex_ = !plan.suspicions.empty();
  // Chapters the earlier book still holds as it was merged are kept; a file
  // of this run stands before them.
  fromEarlierBook_.clear();
  heldWins_.clear();
  if (!request_.inEarlierBook.empty()) {
    if (std::unique_ptr<BookReader> earlier =
            BookReader::Open(request_.earlierBook, request_.format)) {
      for (const auto& [k, part] : request_.inEarlierBook) {
        if (k >= 1 && k <= count && !standing.contains(k) && earlier->Read(part)) {
          fromEarlierBook_.emplace(k, part);
        }
      }
    }
  }
  // Without its index a download could not be resumed, nor its files told
  // from others': it does not start.
  if (const storage::WriteResult written =
          WriteBookIndex(indexPath_, {request_.source, request_.bookLink}, request_.chapters,
                         plan.fileNames, recorded, plan.suspicions);
      !written) {
    return refuse(kIndexNotWritten + indexPath_ + "\n" + written.error);
  }

  if (!pool_.Start(request_.threads)) return refuse(kNoThreads);
  pool_.SetIdleTimeout(2000);
  {
    std::lock_guard lock(progressMutex_);
    stepPercent_ = static_cast<float>(100.0 / static_cast<double>(count));
    progressPercent_ = 0;
    // The kept chapters count as done: the progress goes on from them.
    handled_ = static_cast<int>(standing.size());
    for (const auto& [k, part] : fromEarlierBook_) {
      handled_ += request_.fetchAgain.contains(k) ? 0 : 1;
    }
    for (int i = 0; i < handled_; ++i) progressPercent_ += stepPercent_;
    keptAtStart_ = handled_;
    failedInRun_ = 0;
    // A resumed download shows where it stands before its first chapter.
    if (handled_ > 0 && progress_) {
      progress_({ProgressText(progressPercent_), handled_, failedInRun_, count});
    }
  }
  std::vector<int> toFetch;
  for (int k = 1; k <= count; ++k) {
    if (standing.contains(k)) continue;
    if (!fromEarlierBook_.contains(k) || request_.fetchAgain.contains(k)) toFetch.push_back(k);
  }
  {
    std::lock_guard lock(progressMutex_);
    written_ = std::move(recorded);
    prints_.clear();
  }
  if (request_.hostLimiter == nullptr)
    limiter_.Reset(
        {.maxInFlight = std::max(1, request_.threads), .longestPause = request_.longestPause});
  aborted_ = false;
  running_ = true;
  for (int k : toFetch) pool_.Submit(&DownloadJob::RunChapter, *this, k);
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
  const std::string host = web::UrlHost(entry.link, true);
  bool ok = false;
  std::string text;
  std::chrono::milliseconds pause = request_.retryPause;
  int failures = 0;
  int refusals = 0;
  ChapterPrint print;
  // A chapter that came as a block page or empty is asked for once more,
  // after a pause; still so, it stays, and is reported.
  std::optional<std::pair<std::string, ChapterPrint>> suspect;
  while (failures < std::max(1, request_.attempts) && !entry.link.empty() && !aborted_) {
    if (!Limiter().Acquire(host)) break;
    sources::ChapterText result = sources::FetchSourceChapter(
        fetcher_, request_.rules, request_.source, entry.link, false, &aborted_);
    const bool refused = result.httpStatus == 429 || result.httpStatus == 503;
    const bool got = result.answered && result.markersFound;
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
      suspect.emplace(std::move(result.text), print);
      if (!PauseUnlessAborted(request_.retryPause)) break;
      continue;
    }
    if (got) {
      ok = true;
      text = std::move(result.text);
      break;
    }
    // The limiter has already made room for a busy site: asking again at
    // once waits for its turn.
    if (refused && refusals < request_.freeRefusals) {
      ++refusals;
      continue;
    }
    if (++failures < std::max(1, request_.attempts)) {
      if (!PauseUnlessAborted(pause)) break;
      pause *= 2;
    }
  }
  // A chapter the earlier book holds keeps the text it has there unless
  // the one fetched passes the chapter's own checks.
  const bool held = fromEarlierBook_.contains(chapter);
  if (!ok && suspect && !aborted_ && !held) {
    ok = true;
    text = std::move(suspect->first);
    print = suspect->second;
  }
  if (ok && held && print.own) ok = false;
  // A chapter that failed leaves no file: an earlier good copy stays, and the
  // merge question names the chapters left without one.
  // The record goes into the index before the file takes its name: a run
  // stopped between the two leaves a record without its file, which a rerun
  // simply fetches again, never a good file without a record, which it
  // would have to fetch again for nothing.
  std::optional<ChapterRecord> record;
  if (ok) {
    const std::string bytes = text::ToGbk(text);
    ChapterRecord made = ChapterRecord::Of(bytes);
    storage::WriteResult recorded;
    {
      std::lock_guard lock(indexMutex_);
      recorded = AppendChapterRecord(indexPath_, chapter, made);
    }
    // A file the index does not record would not be this book's to merge
    // or to write again: without the record, the chapter failed.
    if (recorded && storage::WriteFileAtomically(ChapterPath(chapter), bytes)) {
      record = std::move(made);
    }
  }
  std::lock_guard lock(progressMutex_);
  if (record) {
    written_.insert_or_assign(chapter, std::move(*record));
    prints_.insert_or_assign(chapter, std::move(print));
  } else if (!held) {
    ++failedInRun_;
  }
  progressPercent_ += stepPercent_;
  ++handled_;
  if (progress_)
    progress_({ProgressText(progressPercent_), handled_, failedInRun_, ChapterCount()});
  if (handled_ >= ChapterCount()) allHandled_.notify_all();
}

std::map<int, ChapterRecord> DownloadJob::StandingRecords(
    std::map<int, ChapterPrint>* prints) const {
  std::map<int, ChapterRecord> records;
  std::map<int, ChapterPrint> fetched;  // in this run
  {
    std::lock_guard lock(progressMutex_);
    records = written_;
    fetched = prints_;
  }
  if (prints) prints->clear();
  // Read back and checked on every core; a chapter an earlier run fetched
  // is printed from its file.
  const std::vector<std::pair<int, ChapterRecord>> written(records.begin(), records.end());
  records.clear();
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
        records.insert({k, record});
        if (!prints) return true;
        if (read.print) {
          prints->emplace(k, std::move(*read.print));
        } else if (const auto it = fetched.find(k); it != fetched.end()) {
          prints->emplace(k, it->second);
        }
        return true;
      });
  return records;
}

std::map<int, ChapterRecord> DownloadJob::StandingRecords(bool check) const {
  if (check) return StandingRecords(nullptr);
  std::lock_guard lock(progressMutex_);
  return written_;
}

DownloadJob::Completion DownloadJob::Finish() {
  pool_.Shutdown();
  running_ = false;
  Completion completion;
  if (ChapterCount() <= 0) {
    completion.message = {kMergeCountError, common::kSystemTitle, common::MessageIcon::kError};
    return completion;
  }
  std::map<int, ChapterPrint> prints;
  const std::map<int, ChapterRecord> records = StandingRecords(&prints);
  std::set<int> fetchedNow;
  {
    std::lock_guard lock(progressMutex_);
    for (const auto& [k, print] : prints_) fetchedNow.insert(k);
  }
  completion.failed = FailedAmong(records);
  // The chapters taken from the earlier book are the book's too: copies of
  // them, and the median length, count them.
  std::map<int, ChapterPrint> heldPrints;
  if (!fromEarlierBook_.empty()) {
    if (const std::unique_ptr<BookReader> earlier =
            BookReader::Open(request_.earlierBook, request_.format)) {
      for (const auto& [k, part] : fromEarlierBook_) {
        if (const std::optional<std::string> bytes = earlier->Read(part)) {
          heldPrints.emplace(k,
                             PrintChapter(request_.chapters[static_cast<std::size_t>(k - 1)].name,
                                          PartText(*bytes, request_.format)));
        }
      }
    }
  }
  // A chapter fetched again replaces the text the book holds only when
  // this run fetched it and it passes the checks over the whole book.
  heldWins_.clear();
  const auto keepHeld = [&](int k) {
    heldWins_.insert(k);
    prints.erase(k);
    if (const auto held = heldPrints.find(k); held != heldPrints.end()) prints.emplace(*held);
  };
  for (const auto& [k, print] : heldPrints) prints.try_emplace(k, print);
  for (const int k : request_.fetchAgain) {
    if (fromEarlierBook_.contains(k) && records.contains(k) && !fetchedNow.contains(k)) keepHeld(k);
  }
  completion.suspects = CheckBook(prints);
  bool replacedAny = false;
  for (const int k : request_.fetchAgain) {
    if (fromEarlierBook_.contains(k) && records.contains(k) && !heldWins_.contains(k) &&
        completion.suspects.contains(k)) {
      keepHeld(k);
      replacedAny = true;
    }
  }
  if (replacedAny) completion.suspects = CheckBook(prints);
  // Text the earlier book held that is now neither there nor fetched.
  for (const auto& [k, part] : request_.inEarlierBook) {
    if (k >= 1 && k <= ChapterCount() && !fromEarlierBook_.contains(k) && !records.contains(k)) {
      completion.lost.push_back(k);
    }
  }
  // The index names the suspect chapter files, so that a run that resumes
  // fetches them again. Should that fail, the index still says what it said.
  if ((!completion.suspects.empty() || suspectsInIndex_) &&
      WriteBookIndex(indexPath_, {request_.source, request_.bookLink}, request_.chapters,
                     fileNames_, records, completion.suspects)) {
    suspectsInIndex_ = !completion.suspects.empty();
  }
  if (!request_.listComplete || !completion.lost.empty()) {
    // The chapter files and the index stay for the next run.
    std::string text = request_.listComplete
                           ? kHeldTextLost + ListChapters(completion.lost, 30) + kHeldTextLostEnd
                           : kListIncomplete;
    completion.message = {text, common::kSystemTitle, common::MessageIcon::kError};
    return completion;
  }
  std::string text = kFinished;
  if (!request_.unlisted.empty()) {
    text += "\n网站的目录里已没有这 " + std::to_string(request_.unlisted.size()) +
            " 章，书里照旧保留：";
    std::size_t shown = 0;
    for (const UnlistedChapter& chapter : request_.unlisted) {
      if (shown++ == kSuspectsShown) {
        text += "\n另有 " + std::to_string(request_.unlisted.size() - kSuspectsShown) + " 章";
        break;
      }
      text += "\n第 " + std::to_string(chapter.number) + " 章 " + chapter.name;
    }
  }
  if (!completion.failed.empty()) {
    text += "\n其中 " + std::to_string(completion.failed.size()) + " 章下载失败（" +
            ListChapters(completion.failed, 30) + "），整合后这些章节只有章节名。";
  }
  if (!completion.suspects.empty()) {
    text += "\n" + std::to_string(completion.suspects.size()) + " 章下载了，但可能不是正文：";
    std::size_t shown = 0;
    for (const auto& [k, why] : completion.suspects) {
      if (shown == kSuspectsShown) break;
      text += "\n第 " + std::to_string(k) + " 章 " +
              request_.chapters[static_cast<std::size_t>(k - 1)].name + "（" + SuspectText(why) +
              "）";
      ++shown;
    }
    if (completion.suspects.size() > shown) {
      text += "\n另有 " + std::to_string(completion.suspects.size() - shown) + " 章";
    }
  }
  completion.ask = true;
  completion.message = {text, common::kSystemTitle, common::MessageIcon::kQuestion};
  return completion;
}

int DownloadJob::ChaptersFetched() const {
  std::lock_guard lock(progressMutex_);
  int fetched = 0;
  for (const auto& [k, print] : prints_) fetched += heldWins_.contains(k) ? 0 : 1;
  return fetched;
}

std::vector<int> DownloadJob::FailedChapters() const {
  return FailedAmong(StandingRecords(true));
}

std::vector<int> DownloadJob::FailedAmong(const std::map<int, ChapterRecord>& records) const {
  std::vector<int> failed;
  for (int k = 1; k <= ChapterCount(); ++k) {
    if (!records.contains(k) && !fromEarlierBook_.contains(k)) failed.push_back(k);
  }
  return failed;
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

DownloadJob::MergeOutcome DownloadJob::Merge() {
  MergeOutcome outcome = MergeBook();
  ReleaseBook();
  return outcome;
}

namespace {

// One chapter made ready for the book on a helper thread.
struct MergePart {
  bool fromFile = false;        // a chapter file of this download's
  bool removeFile = false;      // one the earlier book's text stands before
  bool hasText = false;         // more than the chapter's name
  bool earlierChanged = false;  // the earlier book no longer holds it as it was
  std::string bytes;            // the text book's part
  BookPart part;                // where it lies (the text book's offset is set on writing)
  std::optional<EpubChapterDocument> document;
};

}  // namespace

DownloadJob::MergeOutcome DownloadJob::MergeBook() {
  MergeOutcome outcome;
  const std::string bookPath = BookPath();
  const std::map<int, ChapterRecord> records = StandingRecords(false);
  // Written chapter by chapter into a temporary file, so a long book never
  // sits in memory whole and a failed write leaves every chapter file.
  // Both formats take the same chapters under the same names.
  std::optional<storage::ReplacingFileWriter> textBook;
  std::optional<EpubWriter> epubBook;
  if (request_.format == BookFormat::kEpub) {
    epubBook.emplace(bookPath, EpubDetails{request_.bookName, request_.author, request_.bookLink,
                                           request_.cover ? request_.cover() : std::string()});
  } else {
    textBook.emplace(bookPath);
  }
  const bool epub = epubBook.has_value();
  const text::ChineseScript script = request_.script;
  const bool converted = script != text::ChineseScript::kAsWritten;
  std::unique_ptr<BookReader> earlier;
  if (!fromEarlierBook_.empty()) earlier = BookReader::Open(request_.earlierBook, request_.format);
  std::mutex earlierMutex;  // the earlier book is read one part at a time

  // Chapter k as the book takes it: `body` is a chapter file's text, or an
  // earlier book's part as it stands. Runs on the helper threads.
  const auto shape = [&](int k, const std::string& body, bool asItStands, MergePart& out) {
    const std::string& name = request_.chapters[static_cast<std::size_t>(k - 1)].name;
    const std::string title = converted ? text::ConvertScript(name, script) : name;
    if (epub) {
      const auto number = static_cast<std::size_t>(k);
      if (asItStands) {
        out.document = PrepareEpubDocument(number, title, body);
      } else {
        // Source pages may leave "&nbsp;" in a chapter's text (the text
        // book keeps it as it came); in a book of web pages it is the space
        // it means.
        const std::string page = text::ReplaceAll(text::FromGbk(body), "&nbsp;", " ");
        out.document =
            PrepareEpubChapter(number, title, converted ? text::ConvertScript(page, script) : page);
      }
      out.part = out.document->part;
      return;
    }
    if (asItStands) {
      out.bytes = body;
    } else {
      const std::string bytes =
          converted ? text::ToGbk(text::ConvertScript(text::FromGbk(body), script)) : body;
      out.bytes = text::ToGbk(title) + "\r\n" + bytes + "\r\n\r\n";
    }
    out.part = BookPart{0, out.bytes.size(), Crc32(out.bytes)};
  };
  const auto prepare = [&](int k) {
    MergePart out;
    // Only a file this book's download wrote, unchanged since: whatever
    // else lies under the name is not this book's text.
    if (const auto record = records.find(k); record != records.end() && heldWins_.contains(k)) {
      out.removeFile = true;
    } else if (record != records.end()) {
      std::optional<std::string> bytes = storage::ReadFileBytes(
          ChapterPath(k), {.followLink = false, .exactSize = record->second.size});
      if (bytes && record->second.Matches(*bytes)) {
        out.fromFile = out.hasText = true;
        shape(k, *bytes, false, out);
        return out;
      }
    }
    if (const auto part = fromEarlierBook_.find(k); part != fromEarlierBook_.end()) {
      // Read as Start found it; changed since, the book is not written, so
      // the earlier one keeps the chapter.
      std::optional<std::string> bytes;
      if (earlier) {
        std::lock_guard lock(earlierMutex);
        bytes = earlier->Read(part->second);
      }
      if (!bytes) {
        out.earlierChanged = true;
        return out;
      }
      out.hasText = true;
      shape(k, *bytes, true, out);
      return out;
    }
    shape(k, {}, false, out);
    return out;
  };

  std::uint64_t offset = 0;         // of the next part in the text book
  std::string earlierChanged;       // the chapter the earlier book no longer holds
  std::vector<std::string> merged;  // the chapter files the book took in
  const auto take = [&](int k, MergePart&& chapter) {
    outcome.parts.emplace_back();
    if (chapter.earlierChanged) {
      earlierChanged = kEarlierBookChanged + std::to_string(k) + " 章";
      return false;
    }
    if (chapter.fromFile || chapter.removeFile) merged.push_back(ChapterPath(k));
    if (epub) {
      if (!epubBook->AddPrepared(std::move(*chapter.document))) return false;
    } else {
      if (!textBook->Write(chapter.bytes)) return false;
      chapter.part.offset = offset;
      offset += chapter.bytes.size();
    }
    if (chapter.hasText) outcome.parts.back() = chapter.part;
    return true;
  };
  bool good = PrepareInOrder<MergePart>(ChapterCount(), HelperThreads(), prepare, take);
  earlier.reset();
  good = good && (epubBook ? epubBook->Commit() : textBook->Commit().ok());
  if (!good) {
    std::string text = kBookNotWritten + bookPath;
    const std::string& why = !earlierChanged.empty() ? earlierChanged
                             : epubBook              ? epubBook->Error()
                                                     : textBook->Error();
    if (!why.empty()) text += "\n" + why;
    outcome.messages.push_back({text, common::kSystemTitle, common::MessageIcon::kError});
    return outcome;
  }
  // The book holds them all now: their files go, the book itself never.
  // Several at a time: on a disk that discards freed blocks, each removal
  // waits on the device.
  PrepareInOrder<bool>(
      static_cast<int>(merged.size()), kRemovingThreads,
      [&](int i) {
        const std::string& path = merged[static_cast<std::size_t>(i - 1)];
        return !storage::SameFile(path, bookPath) && storage::RemoveFile(path);
      },
      [](int, bool) { return true; });
  storage::RemoveFile(indexPath_);
  outcome.written = true;
  return outcome;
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
