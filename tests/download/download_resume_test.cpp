// A download of a book that an earlier run left half done: what is kept,
// what is fetched again, and what the progress says.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <algorithm>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "download/download_job.h"
#include "download/file_names.h"
#include "storage/file_io.h"
#include "support/loopback_site.h"
#include "text/charset.h"
#include "web/page_fetcher.h"

namespace download {
namespace {

using testsupport::LoopbackSite;
using testsupport::Route;

constexpr int kChapters = 6;

// Each test gets its own temporary folder, a loopback site that serves the chapter pages, and a
// job built on the pool and fetcher. `job_` is declared after `pool_` and `fetcher_`, so both are
// constructed before it is. `chapters_` is the list handed to every run.
class DownloadResumeTest : public ::testing::Test {
 protected:
  // Chapter k is named 第k章 and links to /c/k.html on the loopback site. Its page is served from
  // the start, so every chapter answers unless a test calls Answer(k, false).
  void SetUp() override {
    for (int k = 1; k <= kChapters; ++k) {
      chapters_.push_back({"第" + std::to_string(k) + "章", site_.Url(Path(k))});
      Answer(k, true);
    }
  }

  static std::string Path(int k) { return "/c/" + std::to_string(k) + ".html"; }
  // This is the body inside the page's content div. Book() expects this same text back in the
  // merged book.
  static std::string Text(int k) { return "正文" + std::to_string(k); }

  // Passing false replaces chapter k's page with a 404 route. Calling again with true restores the
  // page, so a later run can fetch it.
  void Answer(int k, bool answers) {
    if (answers) {
      site_.Serve(Path(k), "<html><div id=\"content\">" + Text(k) + "</div></html>");
    } else {
      Route gone;
      gone.status = 404;
      site_.Serve(Path(k), gone);
    }
  }

  // Run holds what one download produced. `requests` counts repeated requests too, while `fetched`
  // holds each path only once.
  struct Run {
    DownloadJob::Completion completion;
    std::vector<DownloadJob::Progress> progress;
    std::set<std::string> fetched;  // paths asked for, without repeats
    int requests = 0;
  };

  // The request log is cleared first, so `fetched` and `requests` describe only this run. The job
  // runs with three threads, and the progress callback appends under a mutex. Finish is called
  // only after the job has gone idle.
  Run Download(bool resume = true) {
    site_.ClearRequests();
    DownloadRequest request;
    request.downloadRoot = dir_.path().toStdString();
    request.bookName = "星河";
    request.author = "南山客";
    request.source = 2;
    request.bookLink = "http://books.example/1/";
    request.threads = 3;
    request.chapters = chapters_;
    request.resume = resume;
    request.attempts = 1;
    Run run;
    std::mutex mutex;
    common::Messages messages;
    EXPECT_TRUE(job_.Start(
        request,
        [&](const DownloadJob::Progress& p) {
          std::lock_guard lock(mutex);
          run.progress.push_back(p);
        },
        messages));
    EXPECT_TRUE(job_.WaitUntilIdle(30000));
    run.completion = job_.Finish();
    for (const auto& r : site_.Requests()) run.fetched.insert(r.target);
    run.requests = static_cast<int>(site_.Requests().size());
    return run;
  }

  // Converts chapter numbers into request paths, for comparison with `Run::fetched`.
  std::set<std::string> Paths(std::initializer_list<int> ks) const {
    std::set<std::string> out;
    for (int k : ks) out.insert(Path(k));
    return out;
  }

  // Gives the path of chapter k's file under the download root, built from the chapter's 1-based
  // number and its current name.
  std::string ChapterFile(int k) const {
    return ChapterFilePath(dir_.path().toStdString(), k, chapters_[k - 1].name);
  }

  // Builds the expected bytes of the merged book. Each chapter contributes its name, CRLF, its
  // text, then a blank CRLF line, and the whole text is converted to GBK.
  std::string Book() const {
    std::string text;
    for (int k = 1; k <= kChapters; ++k) {
      text += chapters_[k - 1].name + "\r\n" + Text(k) + "\r\n\r\n";
    }
    return text::ToGbk(text);
  }

  QTemporaryDir dir_;
  LoopbackSite site_;
  WorkerPool pool_;
  web::PageFetcher fetcher_;
  DownloadJob job_{pool_, fetcher_};
  std::vector<ChapterEntry> chapters_;
};

// The first run fails chapters 4–6 with 404s. The rerun must ask for exactly those three pages,
// once each: `requests` is 3, not more.
TEST_F(DownloadResumeTest, ARerunFetchesOnlyWhatTheLastRunDidNotWrite) {
  for (int k : {4, 5, 6}) Answer(k, false);
  Run first = Download();
  EXPECT_EQ(first.completion.failed, (std::vector<int>{4, 5, 6}));

  for (int k : {4, 5, 6}) Answer(k, true);
  Run second = Download();
  EXPECT_EQ(second.fetched, Paths({4, 5, 6}));
  EXPECT_EQ(second.requests, 3);
  EXPECT_TRUE(second.completion.failed.empty());
  // The progress goes on from the kept half and counts every chapter.
  ASSERT_EQ(second.progress.size(), 4u);
  EXPECT_EQ(second.progress.front().text, "当前进度：50%");
  EXPECT_EQ(second.progress.front().handled, 3);
  EXPECT_EQ(second.progress.back().text, "当前进度：100%");
  EXPECT_EQ(second.progress.back().total, kChapters);

  // Merging joins all six chapter files into the book file, which must equal Book() byte for byte.
  ASSERT_TRUE(job_.Merge().written);
  EXPECT_EQ(storage::ReadFileBytes(job_.BookPath()).value_or(""), Book());

  // Once merged, the chapter files and the record are gone: a new run
  // fetches the whole book again.
  EXPECT_EQ(Download().fetched, Paths({1, 2, 3, 4, 5, 6}));
}

// Each case starts from a complete download, damages at most one chapter file, and reruns. Only
// the damaged chapter is fetched again, except when resume is off.
TEST_F(DownloadResumeTest, WhatIsFetchedAgainOnARerun) {
  struct Case {
    const char* name;
    bool resume;
    int damaged;           // chapter whose file is changed, removed, or 0
    const char* damage;    // new bytes, or nullptr to remove the file
    std::set<std::string> fetched;
  };
  const Case cases[] = {
      {"every chapter standing", true, 0, nullptr, {}},
      {"a file of another size", true, 2, "x", Paths({2})},
      {"same size, other bytes", true, 3, "\xd5\xfd\xce\xc4\x34", Paths({3})},
      {"a file removed", true, 5, nullptr, Paths({5})},
      {"a fresh download", false, 0, nullptr, Paths({1, 2, 3, 4, 5, 6})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh run rewrites every chapter and its record. Each case therefore starts from a full
    // set, even though the previous case's merge removed the files.
    ASSERT_TRUE(Download(false).completion.failed.empty());
    if (c.damaged != 0) {
      const std::string file = ChapterFile(c.damaged);
      if (c.damage) {
        // "正文3" in GBK is five bytes too: only the digest tells them apart.
        ASSERT_TRUE(storage::WriteFileAtomically(file, c.damage));
      } else {
        ASSERT_TRUE(storage::RemoveFile(file));
      }
    }
    // With resume off, the undamaged chapters are fetched again too, as the last case expects all
    // six paths.
    Run rerun = Download(c.resume);
    EXPECT_EQ(rerun.fetched, c.fetched);
    EXPECT_TRUE(rerun.completion.failed.empty());
    ASSERT_TRUE(job_.Merge().written);
    EXPECT_EQ(storage::ReadFileBytes(job_.BookPath()).value_or(""), Book());
  }
}

// After a complete run, chapter 2's name and chapter 4's link change. Only those two chapters are
// fetched again.
TEST_F(DownloadResumeTest, AChangedChapterListKeepsOnlyTheChaptersStillTheSame) {
  ASSERT_TRUE(Download().completion.failed.empty());
  // The site renamed chapter 2 and moved chapter 4 to another link.
  chapters_[1].name = "第二章 改";
  chapters_[3].link = site_.Url(Path(4) + "?v=2");
  Run rerun = Download();
  // Chapter 4 is requested with its new query string. The other four chapters are kept from the
  // first run.
  EXPECT_EQ(rerun.fetched, (std::set<std::string>{Path(2), Path(4) + "?v=2"}));
  ASSERT_TRUE(job_.Merge().written);
  // Book() reads the current names, so the merged book must carry chapter 2's new heading.
  EXPECT_EQ(storage::ReadFileBytes(job_.BookPath()).value_or(""), Book());
}

}  // namespace
}  // namespace download
