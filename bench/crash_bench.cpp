// Crashes during a download: `tovi-cli download` of a book of a few hundred
// chapters, killed with SIGKILL at a random moment, first while chapters
// are being fetched and then while they are being merged. After each kill
// the folder is checked:
//   - a file under a chapter's final name ("【k】name.txt") holds exactly
//     chapter k's text; only temporary files may be partial;
//   - a book file, when there is one, is the whole book, byte for byte;
//   - no chapter file is gone while the book is not written;
// then the same command runs again and must end with the whole book, asking
// the site only for the chapters that had no file in place.
//
// Then the same for `tovi-cli update all` of the book on the shelf, merged
// before with its last chapters missing from the site's list: after each
// kill the shelf passes SQLite's integrity check, the book file is the
// earlier book or the whole one, and every chapter the shelf says the book
// holds is there as merged; the next update must end with the whole book.
// Half those kills come at random moments of the whole update, half from
// the start of its merge on.
//
//   crash_bench [kills-per-phase] [chapters] [chapter-KB] [seed]
//   (defaults 20, 300, 300, 1: a book of about 60 MB, whose merge takes
//   long enough to be hit)

#include <fcntl.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "download/book_parts.h"
#include "download/download_job.h"
#include "download/file_names.h"
#include "library/shelf_records.h"
#include "shelf/shelf.h"
#include "storage/file_io.h"
#include "support/loopback_site.h"
#include "text/charset.h"
#include "text/text_ops.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

const std::string kBookName = "星河长歌";
const std::string kAuthor = "南山客";
constexpr const char* kProgressPrefix = "当前进度";

std::string ChapterName(int k) {
  return "第" + std::to_string(k) + "章 远行";
}

// Source 1's chapter text, about `bytes` long, unique to chapter k.
std::string ChapterText(int k, std::size_t bytes) {
  std::string text = "第" + std::to_string(k) + "章正文<br />";
  for (int line = 0; text.size() < bytes; ++line) {
    text +=
        "星河长歌，少年离乡，第" + std::to_string(k) + "章第" + std::to_string(line) + "行。<br />";
  }
  return text;
}

struct Book {
  testsupport::LoopbackSite site{testsupport::LoopbackSite::Scheme::kHttps};
  int chapters;
  std::vector<std::string> files;  // chapter k's file bytes at k - 1
  std::string whole;               // the merged book's bytes

  Book(int count, std::size_t chapterBytes) : chapters(count) {
    for (int k = 1; k <= count; ++k) {
      const std::string path = "/c/" + std::to_string(k) + ".html";
      const std::string text = ChapterText(k, chapterBytes);
      testsupport::Route route;
      route.body = "<div id=\"chaptercontent\" class=\"Readarea ReadAjax_content\">" + text +
                   "\r\n\t\t<p class=\"readinline\">";
      route.delay = std::chrono::milliseconds(20);
      site.Serve(path, route);
      files.push_back(text::ToGbk(text::ReplaceAll(text, "<br />", "\r\n")));
      whole += text::ToGbk(ChapterName(k)) + "\r\n" + files.back() + "\r\n\r\n";
    }
    ServeList(count);
  }

  // The chapter list with only its first `count` chapters.
  void ServeList(int count) {
    std::string list;
    for (int k = 1; k <= count; ++k) {
      list +=
          "<dd><a href =\"/c/" + std::to_string(k) + ".html\">" + ChapterName(k) + "</a></dd>\n";
    }
    site.Serve("/book/", list);
  }

  // tovi-cli with the folder's settings and this site, then `command`.
  std::vector<std::string> Cli(const std::string& folder, std::vector<std::string> command) const {
    std::vector<std::string> argv = {TOVI_CLI_PATH,
                                     "--settings",
                                     folder + "/settings.ini",
                                     "--cacert",
                                     testsupport::GetTestCertificates().caFile,
                                     "--host",
                                     "1=" + site.Host(),
                                     "--json"};
    argv.insert(argv.end(), command.begin(), command.end());
    return argv;
  }
  std::vector<std::string> Update(const std::string& folder) const {
    return Cli(folder, {"update", "all"});
  }
  std::vector<std::string> Command(const std::string& folder) const {
    return Cli(folder, {"download", "1", site.Url("/book/"), "--name", kBookName, "--author",
                        kAuthor, "--dir", folder});
  }
};

// A running tovi-cli: its progress lines are counted as they come.
class Child {
 public:
  explicit Child(const std::vector<std::string>& argv) {
    int err[2];
    if (pipe(err) != 0) std::abort();
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::fflush(stdout);
    start_ = Clock::now();
    pid_ = fork();
    if (pid_ == 0) {
      dup2(err[1], 2);
      freopen("/dev/null", "w", stdout);
      close(err[0]);
      close(err[1]);
      execv(args[0], args.data());
      _exit(127);
    }
    close(err[1]);
    reader_ = std::thread([this, fd = err[0]] {
      char buffer[4096];
      std::string pending;
      for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) {
        pending.append(buffer, static_cast<size_t>(n));
        for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
          if (pending.compare(0, std::string(kProgressPrefix).size(), kProgressPrefix) == 0) {
            ++progressLines_;
          }
          pending.erase(0, end + 1);
        }
      }
      close(fd);
    });
  }
  ~Child() {
    if (!waited_) Kill();
    reader_.join();
  }

  pid_t Pid() const { return pid_; }
  int ProgressLines() const { return progressLines_; }
  double Seconds() const { return std::chrono::duration<double>(Clock::now() - start_).count(); }
  bool Running() {
    if (waited_) return false;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == 0) return true;
    waited_ = true;
    exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return false;
  }
  // True when the kill hit a running program.
  bool Kill() {
    if (!Running()) return false;
    kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
    waited_ = true;
    return true;
  }
  int Wait() {
    while (Running()) usleep(1000);
    return exitCode_;
  }

 private:
  pid_t pid_ = -1;
  Clock::time_point start_;
  std::thread reader_;
  std::atomic<int> progressLines_{0};
  bool waited_ = false;
  int exitCode_ = -1;
};

// Whether the process `pid` has the book open for writing: the book is
// written into an unnamed file in `folder` ("folder/#inode (deleted)" among
// its open files) that gets its name only once it is whole.
// True while the process has the book's temporary file open: the book is
// written beside its final name, as "NAME.XXXXXXXX", and renamed at the end.
bool WritingTheBook(pid_t pid, const std::string& folder) {
  const std::string temporary = download::BookFilePath(folder, kBookName, kAuthor, ".txt") + ".";
  std::error_code error;
  for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
    std::error_code linkError;
    if (fs::read_symlink(fd.path(), linkError).string().starts_with(temporary)) return true;
  }
  return false;
}

struct Check {
  int violations = 0;
  int chapterFiles = 0;
  int temporaries = 0;
  bool bookWritten = false;
  std::set<std::string> inPlace;  // site paths of the chapters with a file in place
};

// The folder after a kill, as the header describes.
Check Inspect(const Book& book, const std::string& folder, const char* when) {
  Check check;
  const auto violation = [&](const std::string& what) {
    ++check.violations;
    std::printf("    VIOLATION (%s): %s\n", when, what.c_str());
  };
  std::vector<std::string> finalNames;
  for (int k = 1; k <= book.chapters; ++k) {
    finalNames.push_back(fs::path(download::ChapterFilePath(folder, k, ChapterName(k))).filename());
  }
  const std::string bookFile =
      fs::path(download::BookFilePath(folder, kBookName, kAuthor, ".txt")).filename();
  const std::string indexFile =
      fs::path(download::BookFilePath(folder, kBookName, kAuthor, ".ini")).filename();
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    const std::string name = entry.path().filename();
    const std::string bytes = storage::ReadFileBytes(entry.path().string()).value_or("");
    bool known = false;
    for (int k = 1; k <= book.chapters && !known; ++k) {
      if (name != finalNames[k - 1]) continue;
      known = true;
      ++check.chapterFiles;
      check.inPlace.insert("/c/" + std::to_string(k) + ".html");
      if (bytes != book.files[k - 1]) violation("chapter file " + name + " is not chapter's text");
    }
    if (known) continue;
    if (name == bookFile) {
      check.bookWritten = true;
      if (bytes != book.whole) violation("the book file is not the whole book");
    } else if (name != indexFile && name != "settings.ini") {
      ++check.temporaries;
    }
  }
  if (!check.bookWritten && check.chapterFiles < book.chapters && std::string(when) == "merge") {
    violation(std::to_string(book.chapters - check.chapterFiles) +
              " chapter files gone and no book");
  }
  return check;
}

// The shelf beside the settings of a folder after a kill of an update: its
// integrity, and every chapter it says the book holds, in the book on disk.
// The violations found.
int InspectShelf(const std::string& folder, int chapters, std::string& bookBytes) {
  int violations = 0;
  const auto violation = [&](const std::string& what) {
    ++violations;
    std::printf("    VIOLATION (update): %s\n", what.c_str());
  };
  const std::string path = folder + "/library.db";
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    violation("the shelf cannot be opened");
    sqlite3_close(db);
    return violations;
  }
  sqlite3_busy_timeout(db, 10000);
  sqlite3_stmt* check = nullptr;
  sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &check, nullptr);
  if (sqlite3_step(check) != SQLITE_ROW ||
      std::string(reinterpret_cast<const char*>(sqlite3_column_text(check, 0))) != "ok") {
    violation("the shelf fails its integrity check");
  }
  sqlite3_finalize(check);
  sqlite3_close(db);

  std::string error;
  const std::unique_ptr<shelf::Shelf> opened = shelf::Shelf::Open(path, error);
  const std::optional<std::vector<shelf::ShelfBook>> books =
      opened ? opened->Books(error) : std::nullopt;
  if (!books || books->size() != 1) {
    violation("the shelf does not hold the book: " + error);
    return violations;
  }
  const shelf::ShelfBook& row = books->front();
  const std::optional<std::vector<shelf::ShelfChapter>> contents = opened->Contents(row.id, error);
  const std::unique_ptr<download::BookReader> reader =
      download::BookReader::Open(row.book, download::BookFormat::kText);
  bookBytes = storage::ReadFileBytes(row.book).value_or("");
  int held = 0;
  for (const shelf::ShelfChapter& chapter : contents.value_or(std::vector<shelf::ShelfChapter>{})) {
    if (!chapter.part) continue;
    ++held;
    if (!reader || !reader->Read(library::BookPartOf(*chapter.part))) {
      violation("the shelf says chapter " + std::to_string(chapter.number) +
                " lies in the book, and it does not");
    }
  }
  if (row.downloaded > held || held > chapters) {
    violation("the shelf claims " + std::to_string(row.downloaded) + " chapters, the book holds " +
              std::to_string(held));
  }
  return violations;
}

}  // namespace

int main(int argc, char** argv) {
  const int killsPerPhase = argc > 1 ? std::atoi(argv[1]) : 20;
  const int chapters = argc > 2 ? std::atoi(argv[2]) : 300;
  const std::size_t chapterKb = argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 300;
  const unsigned seed = argc > 4 ? static_cast<unsigned>(std::atoi(argv[4])) : 1;
  std::mt19937 random(seed);

  Book book(chapters, chapterKb * 1000);
  std::printf(
      "%d chapters of ~%zu KB over HTTPS (answers delayed 20 ms), book %.1f MB in GB18030; seed "
      "%u\n",
      chapters, chapterKb, book.whole.size() / 1e6, seed);

  // One whole run to time the phases: the chapters, the check of their
  // files, the writing of the book, the removal of the chapter files.
  double downloadSeconds = 0, writeStart = 0, bookInPlace = 0, total = 0;
  const auto bookPath = [](const std::string& folder) {
    return download::BookFilePath(folder, kBookName, kAuthor, ".txt");
  };
  {
    QTemporaryDir dir;
    const std::string folder = dir.path().toStdString();
    Child child(book.Command(folder));
    while (child.Running()) {
      const double now = child.Seconds();
      if (downloadSeconds == 0 && child.ProgressLines() >= chapters) downloadSeconds = now;
      if (downloadSeconds > 0 && writeStart == 0 && WritingTheBook(child.Pid(), folder)) {
        writeStart = now;
      }
      if (downloadSeconds > 0 && bookInPlace == 0 && fs::exists(bookPath(folder))) {
        bookInPlace = now;
      }
      usleep(100);
    }
    total = child.Seconds();
    const Check check = Inspect(book, folder, "whole run");
    std::printf(
        "a whole run: the last chapter at %.2f s, the book written from %.3f s, in place at "
        "%.3f s, the chapter files removed and the run over at %.3f s; %s\n",
        downloadSeconds, writeStart, bookInPlace, total,
        check.bookWritten && check.violations == 0 ? "the book is exact" : "BOOK WRONG");
  }
  // Kills in the merge land in turn while the book is written and while the
  // chapter files are removed.
  const double writeSeconds = bookInPlace - writeStart;
  const double removeSeconds = total - bookInPlace;

  struct Tally {
    int runs = 0, reruns = 0, kills = 0, misses = 0, violations = 0, temporaries = 0;
    int rerunsWrong = 0;
    int chapterFilesLeft = 0, booksWritten = 0;
    // Chapter requests the reruns made, and how many chapters they lacked:
    // the chapters without a file in place after the kill.
    int rerunRequests = 0, rerunChapters = 0, rerunNeeded = 0, rerunNeedless = 0;
    int rerunsOverFetching = 0;
  };
  const auto phase = [&](bool duringMerge) {
    Tally tally;
    while (tally.kills < killsPerPhase) {
      QTemporaryDir dir;
      const std::string folder = dir.path().toStdString();
      double at = 0;
      bool killed = false;
      {
        Child child(book.Command(folder));
        ++tally.runs;
        if (!duringMerge) {
          at = std::uniform_real_distribution<double>(0, downloadSeconds)(random);
          while (child.Running() && child.Seconds() < at) usleep(200);
          killed = child.ProgressLines() < chapters && child.Kill();
        } else if (tally.kills % 2 == 0) {
          // While the book is written.
          while (child.Running() &&
                 !(child.ProgressLines() >= chapters && WritingTheBook(child.Pid(), folder))) {
            usleep(100);
          }
          const double begun = child.Seconds();
          at = begun + std::uniform_real_distribution<double>(0, writeSeconds)(random);
          while (child.Running() && child.Seconds() < at) usleep(100);
          killed = child.Kill();
        } else {
          // Once the book is in place, while the chapter files are removed.
          while (child.Running() && !fs::exists(bookPath(folder))) usleep(50);
          const double begun = child.Seconds();
          at = begun + std::uniform_real_distribution<double>(0, removeSeconds)(random);
          while (child.Running() && child.Seconds() < at) usleep(50);
          killed = child.Kill();
        }
      }
      if (!killed) {
        ++tally.misses;
        continue;
      }
      ++tally.kills;
      const Check after = Inspect(book, folder, duringMerge ? "merge" : "download");
      tally.violations += after.violations;
      tally.temporaries += after.temporaries;
      tally.chapterFilesLeft += after.chapterFiles;
      tally.booksWritten += after.bookWritten;

      book.site.ClearRequests();
      Child rerun(book.Command(folder));
      ++tally.reruns;
      const int status = rerun.Wait();
      // Requests for chapters that were in place are wasted; more than one
      // for a missing chapter are the site's failures, tried again.
      std::set<std::string> asked;
      int requests = 0, needless = 0;
      for (const auto& request : book.site.Requests()) {
        if (!request.target.starts_with("/c/")) continue;
        ++requests;
        asked.insert(request.target);
        needless += after.inPlace.count(request.target) > 0 ? 1 : 0;
      }
      const int needed = book.chapters - after.chapterFiles;
      tally.rerunRequests += requests;
      tally.rerunChapters += static_cast<int>(asked.size());
      tally.rerunNeeded += needed;
      tally.rerunNeedless += needless;
      if (needless > 0 || static_cast<int>(asked.size()) != needed) {
        ++tally.rerunsOverFetching;
        std::printf(
            "    the rerun after the kill at %.3f s asked for %zu chapters (%d of them in place), "
            "%d were missing\n",
            at, asked.size(), needless, needed);
      }
      const Check done = Inspect(book, folder, "rerun");
      tally.violations += done.violations;
      const bool whole = status == 0 && done.bookWritten && done.chapterFiles == 0;
      if (!whole) {
        ++tally.rerunsWrong;
        std::printf("    the rerun after the kill at %.3f s did not end with the whole book\n", at);
      }
    }
    std::printf(
        "kills during the %s: %d (in %d runs; %d runs ended before their kill)\n"
        "  after the kills: %d chapter files in place, %d kills found the book already in place, "
        "%d temporary files left behind\n"
        "  violations: %d; reruns not ending with the whole book: %d\n"
        "  the reruns asked for %d chapters (%d requests) where %d were missing; %d requests "
        "for chapters in place; %d reruns asked for other chapters than the missing ones\n",
        duringMerge ? "merge" : "download", tally.kills, tally.runs, tally.misses,
        tally.chapterFilesLeft, tally.booksWritten, tally.temporaries, tally.violations,
        tally.rerunsWrong, tally.rerunChapters, tally.rerunRequests, tally.rerunNeeded,
        tally.rerunNeedless, tally.rerunsOverFetching);
    return tally;
  };
  const Tally download = phase(false);
  const Tally merge = phase(true);

  // Updates: the book merged before with `older` chapters, then the list
  // whole again and `update all` killed at a random moment of its run.
  const int older = chapters * 2 / 3;
  std::string earlierBook;
  for (int k = 1; k <= older; ++k) {
    earlierBook += text::ToGbk(ChapterName(k)) + "\r\n" + book.files[k - 1] + "\r\n\r\n";
  }
  const auto shelved = [&](const std::string& folder) {
    book.ServeList(older);
    Child first(book.Command(folder));
    const int status = first.Wait();
    book.ServeList(chapters);
    return status == 0;
  };
  // A whole update, timed: its run, and the stretch from the merge's start
  // (the temporary book open) to its end, where half the kills are aimed.
  double updateSeconds = 0;
  double updateMergeSeconds = 0;
  {
    QTemporaryDir dir;
    const std::string folder = dir.path().toStdString();
    if (!shelved(folder)) std::printf("the first download of the shorter book failed\n");
    Child child(book.Update(folder));
    double mergeStart = 0;
    while (child.Running()) {
      if (mergeStart == 0 && WritingTheBook(child.Pid(), folder)) mergeStart = child.Seconds();
      usleep(100);
    }
    updateSeconds = child.Seconds();
    updateMergeSeconds = mergeStart > 0 ? updateSeconds - mergeStart : 0;
    std::printf("a whole update all: %.3f s, from the merge's start to its end %.3f s\n",
                updateSeconds, updateMergeSeconds);
  }
  int updateKills = 0, updateMisses = 0, updateViolations = 0, updateRerunsWrong = 0,
      earlierKept = 0;
  while (updateKills < killsPerPhase) {
    QTemporaryDir dir;
    const std::string folder = dir.path().toStdString();
    if (!shelved(folder)) {
      std::printf("the first download of the shorter book failed\n");
      return 1;
    }
    double at = 0;
    {
      Child child(book.Update(folder));
      if (updateKills % 2 == 0 || updateMergeSeconds <= 0) {
        at = std::uniform_real_distribution<double>(0, updateSeconds)(random);
      } else {
        // From the merge's start on: the book written, the shelf's record.
        while (child.Running() && !WritingTheBook(child.Pid(), folder)) usleep(100);
        at =
            child.Seconds() + std::uniform_real_distribution<double>(0, updateMergeSeconds)(random);
      }
      while (child.Running() && child.Seconds() < at) usleep(100);
      if (!child.Kill()) {
        ++updateMisses;
        continue;
      }
    }
    ++updateKills;
    std::string bytes;
    updateViolations += InspectShelf(folder, chapters, bytes);
    if (bytes != earlierBook && bytes != book.whole) {
      ++updateViolations;
      std::printf("    VIOLATION (update): the book is neither the earlier one nor the whole\n");
    }
    earlierKept += bytes == earlierBook ? 1 : 0;
    Child rerun(book.Update(folder));
    const bool whole = rerun.Wait() == 0 && storage::ReadFileBytes(download::BookFilePath(
                                                folder, kBookName, kAuthor, ".txt")) == book.whole;
    updateViolations += InspectShelf(folder, chapters, bytes);
    if (!whole) {
      ++updateRerunsWrong;
      std::printf("    the update after the kill at %.3f s did not end with the whole book\n", at);
    }
  }
  std::printf(
      "kills during update all (%d of %d chapters new; a whole update takes %.2f s): %d (%d runs "
      "ended before their kill); %d left the earlier book, %d the whole one\n"
      "  violations: %d; updates after a kill not ending with the whole book: %d\n",
      chapters - older, chapters, updateSeconds, updateKills, updateMisses, earlierKept,
      updateKills - earlierKept, updateViolations, updateRerunsWrong);
  std::printf(
      "in all: %d runs of tovi-cli, %d kills during download, %d during merge, %d violations, %d "
      "reruns without the whole book\n",
      1 + download.runs + download.reruns + merge.runs + merge.reruns, download.kills, merge.kills,
      download.violations + merge.violations, download.rerunsWrong + merge.rerunsWrong);
  return 0;
}
