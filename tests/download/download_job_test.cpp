#include "download/download_job.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QTemporaryDir>
#include <algorithm>
#include <ctime>
#include <functional>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "download/file_names.h"
#include "download/host_limiter.h"
#include "storage/file_io.h"
#include "storage/ini_file.h"
#include "support/epub_files.h"
#include "support/loopback_site.h"
#include "support/test_helpers.h"
#include "support/wait_for.h"
#include "text/charset.h"
#include "text/utf8.h"
#include "web/page_fetcher.h"
#include "web/url.h"

namespace download {
namespace {

using testsupport::WaitFor;

using testsupport::LoopbackSite;
using testsupport::Route;

// Source 2's chapter pages: UTF-8, text in <div id="content">.
std::string ChapterPage(const std::string& text) {
  return "<html><body><div id=\"content\">" + text + "</div></body></html>";
}

class DownloadJobTest : public ::testing::Test {
 protected:
  std::string Root() const { return dir_.path().toStdString(); }

  // A book of eight chapters all served at `path`, fetched on four threads.
  DownloadRequest EightChaptersAt(const std::string& path) {
    DownloadRequest request;
    request.downloadRoot = Root();
    request.bookName = "b";
    request.author = "a";
    request.source = 2;
    request.threads = 4;
    for (int k = 0; k < 8; ++k) request.chapters.push_back({std::to_string(k), site_.Url(path)});
    return request;
  }

  // Runs a download of `chapters` to its end and returns what Finish says.
  DownloadJob::Completion RunToEnd(DownloadJob& job, std::vector<ChapterEntry> chapters,
                                   int threads = 15,
                                   const std::function<void(DownloadRequest&)>& adjust = {}) {
    DownloadRequest request;
    request.downloadRoot = Root();
    request.bookName = "星河";
    request.author = "南山客";
    request.source = source_;
    request.bookLink = bookLink_;
    request.threads = threads;
    request.format = format_;
    request.cover = cover_;
    request.chapters = std::move(chapters);
    request.retryPause = std::chrono::milliseconds(10);
    if (adjust) adjust(request);
    common::Messages messages;
    EXPECT_TRUE(job.Start(
        request,
        [this](const DownloadJob::Progress& progress) {
          std::lock_guard lock(mutex_);
          progress_.push_back(progress.text);
        },
        messages));
    EXPECT_TRUE(messages.empty());
    EXPECT_TRUE(job.WaitUntilIdle(60000));
    return job.Finish();
  }

  std::string Bytes(const std::string& path) {
    return storage::ReadFileBytes(path).value_or("<missing>");
  }

  QTemporaryDir dir_;
  std::string bookLink_ = "http://books.example/1/";
  int source_ = 2;
  BookFormat format_ = BookFormat::kText;
  std::function<std::string()> cover_;
  LoopbackSite site_;
  WorkerPool pool_;
  web::PageFetcher fetcher_;
  std::mutex mutex_;
  std::vector<std::string> progress_;
};

// A list that could not be read whole: its chapters are downloaded and
// kept for the next run, but no book is merged from them.
TEST_F(DownloadJobTest, AnIncompleteListIsNotMerged) {
  site_.Serve("/c/1.html", ChapterPage("一"));
  DownloadJob job(pool_, fetcher_);
  const auto completion = RunToEnd(job, {{"第一章", site_.Url("/c/1.html")}}, 2,
                                   [](DownloadRequest& r) { r.listComplete = false; });
  EXPECT_FALSE(completion.ask);
  EXPECT_EQ(completion.message.icon, common::MessageIcon::kError);
  EXPECT_NE(completion.message.text.find("章节目录没有读全"), std::string::npos);
  EXPECT_EQ(Bytes(job.ChapterPath(1)), text::ToGbk("一"));
  EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(job.IndexPath())));
  EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(job.BookPath())));
}

TEST_F(DownloadJobTest, DownloadsMergesAndCleansUp) {
  site_.Serve("/c/1.html", ChapterPage("一<br/>二"));
  site_.Serve("/c/2.html", ChapterPage("&nbsp;三"));
  site_.Serve("/c/3.html", ChapterPage(""));
  DownloadJob job(pool_, fetcher_);
  const auto completion = RunToEnd(job, {{"第一章", site_.Url("/c/1.html")},
                                         {"第二章", site_.Url("/c/2.html")},
                                         {"第三章", site_.Url("/c/3.html")}});
  EXPECT_TRUE(completion.ask);
  // An empty chapter is merged all the same, and named (asked for once more).
  EXPECT_EQ(completion.message,
            (common::Message{"下载完毕，是否整合全部章节！\n1 章下载了，但可能不是正文：\n第 3 "
                             "章 第三章（没有正文）",
                             "系统提示", common::MessageIcon::kQuestion}));
  EXPECT_TRUE(completion.failed.empty());
  EXPECT_EQ(completion.suspects, (std::map<int, Suspicion>{{3, {Suspect::kEmpty}}}));
  EXPECT_EQ(std::set<std::string>(progress_.begin(), progress_.end()),
            (std::set<std::string>{"当前进度：33.3333%", "当前进度：66.6667%", "当前进度：100%"}));
  EXPECT_EQ(pool_.PoolState(), PoolState::kStopped);

  const std::string chapter1 = Root() + "/【1】第一章.txt";
  EXPECT_EQ(Bytes(chapter1), text::ToGbk("一\r\n二"));
  const std::string index = Root() + "/星河  南山客.ini";
  EXPECT_EQ(storage::ReadIniValue(index, storage::kGb18030Ini, "章节链接", "2"),
            site_.Url("/c/2.html"));

  ASSERT_TRUE(job.Merge().written);
  EXPECT_EQ(job.BookPath(), Root() + "/星河  南山客.txt");
  EXPECT_EQ(Bytes(job.BookPath()),
            text::ToGbk("第一章\r\n一\r\n二\r\n\r\n第二章\r\n 三\r\n\r\n第三章\r\n\r\n\r\n"));
  EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(chapter1)));
  EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(index)));
  EXPECT_EQ(QDir(dir_.path()).entryList(QDir::Files), QStringList({"星河  南山客.txt"}));

  // A second download starts its progress at 0 again.
  progress_.clear();
  RunToEnd(job, {{"第一章", site_.Url("/c/1.html")}});
  EXPECT_EQ(progress_, std::vector<std::string>{"当前进度：100%"});
}

// The EPUB book takes the chapters the text book would, in the same order
// under the same names: a chapter that failed has its name only, and the
// names are the index's (blanks around them dropped). Its cover is asked
// for once, when the book is merged.
TEST_F(DownloadJobTest, EpubBookHoldsTheTextBooksChaptersAndTheCover) {
  // Source 1 leaves "&nbsp;" in the text it cuts.
  const auto page = [](const std::string& text) {
    return "<div id=\"chaptercontent\" class=\"Readarea ReadAjax_content\">" + text +
           "\r\n\t\t<p class=\"readinline\">";
  };
  site_.Serve("/c/1.html", page("&nbsp;&nbsp;一<br />二"));
  site_.Serve("/c/2.html", page("a < b && c > d"));
  Route gone;
  gone.status = 404;
  site_.Serve("/c/3.html", gone);
  site_.Serve("/c/4.html", page(""));
  const std::vector<ChapterEntry> chapters = {{"第一章 启程", site_.Url("/c/1.html")},
                                              {" <第二章> & ", site_.Url("/c/2.html")},
                                              {"第三章", site_.Url("/c/3.html")},
                                              {"第四章", site_.Url("/c/4.html")}};
  source_ = 1;
  int coverCalls = 0;
  cover_ = [&coverCalls] {
    ++coverCalls;
    return testsupport::kOnePixelGif;
  };
  DownloadJob job(pool_, fetcher_);
  RunToEnd(job, chapters);
  ASSERT_TRUE(job.Merge().written);
  EXPECT_EQ(coverCalls, 0) << "a text book has no cover";
  EXPECT_EQ(Bytes(job.BookPath()),
            text::ToGbk("第一章 启程\r\n&nbsp;&nbsp;一\r\n二\r\n\r\n<第二章> &\r\na < b && c > "
                        "d\r\n\r\n第三章\r\n\r\n\r\n第四章\r\n\r\n\r\n"));

  format_ = BookFormat::kEpub;
  const auto completion = RunToEnd(job, chapters);
  EXPECT_EQ(completion.failed, std::vector<int>{3});
  const auto merged = job.Merge();
  ASSERT_TRUE(merged.written) << testsupport::MessageLines(merged.messages)[0];
  EXPECT_EQ(coverCalls, 1);
  EXPECT_EQ(job.BookPath(), Root() + "/星河  南山客.epub");
  EXPECT_EQ(QDir(dir_.path()).entryList(QDir::Files),
            QStringList({"星河  南山客.epub", "星河  南山客.txt"}));
  EXPECT_EQ(testsupport::EpubContents(job.BookPath()),
            (std::vector<std::string>{"第一章 启程", "<第二章> &", "第三章", "第四章"}));
  std::map<std::string, std::string> files = testsupport::ReadZipByName(job.BookPath());
  EXPECT_EQ(testsupport::XmlValues(files["EPUB/package.opf"], "source"),
            std::vector<std::string>{bookLink_});
  EXPECT_TRUE(files.contains("EPUB/images/cover.gif"));
  const std::vector<std::vector<std::string>> paragraphs = {
      {"一", "二"}, {"a < b && c > d"}, {}, {}};
  for (std::size_t k = 1; k <= paragraphs.size(); ++k) {
    const std::string document = files["EPUB/text/c0000" + std::to_string(k) + ".xhtml"];
    EXPECT_EQ(testsupport::XmlValues(document, "p"), paragraphs[k - 1]) << k;
  }
}

TEST_F(DownloadJobTest, IndexKeepsLongerListsKeysAndNamesWithEquals) {
  const std::string index = Root() + "/i.ini";
  ASSERT_TRUE(WriteChapterIndex(index, {{"a", "1"}, {"b", "2"}, {"c", "3"}}));
  ASSERT_TRUE(WriteChapterIndex(index, {{"x=y", "l=1"}, {"第二章", "l2"}}));
  EXPECT_EQ(storage::ReadIniValue(index, storage::kGb18030Ini, "章节名字", "3"), "c");
  const auto chapters = ReadChapterIndex(index, 2);
  EXPECT_EQ(chapters[0].name, "x=y");
  EXPECT_EQ(chapters[0].link, "l=1");
  EXPECT_EQ(text::FromGbk(Bytes(index)).substr(0, 41),
            "[章节名字]\r\n1=x=y\r\n2=第二章\r\n3=c\r\n");
}

TEST(ProgressText, SinglePrecisionSum) {
  float sum = 0;
  const float step = static_cast<float>(100.0 / 1000);
  for (int i = 0; i < 1000; ++i) sum += step;
  EXPECT_EQ(ProgressText(sum), "当前进度：99.999%");
  EXPECT_EQ(ProgressText(100.0f / 3), "当前进度：33.3333%");
  EXPECT_EQ(ProgressText(0), "当前进度：0%");
}

TEST_F(DownloadJobTest, NamesFromPagesStayInsideTheFolder) {
  site_.Serve("/c.html", ChapterPage("x"));
  const std::string longName(300, 'n');
  const std::string longChinese = std::string(120, 'a') + std::string("章") + std::string(200, 'b');
  DownloadJob job(pool_, fetcher_);
  RunToEnd(job, {{"../../escape", site_.Url("/c.html")},
                 {"a/b\\c:d*e?f\"g<h>i|j", site_.Url("/c.html")},
                 {"..", site_.Url("/c.html")},
                 {longName, site_.Url("/c.html")},
                 {longChinese, site_.Url("/c.html")},
                 {"", site_.Url("/c.html")}});
  QStringList files = QDir(dir_.path()).entryList(QDir::Files);
  // Five chapter files and the index, nothing anywhere else.
  EXPECT_EQ(files.size(), 7) << files.join(", ").toStdString();
  QDirIterator all(dir_.path(), QDir::Files, QDirIterator::Subdirectories);
  int count = 0;
  while (all.hasNext()) {
    all.next();
    ++count;
    EXPECT_LE(all.fileName().toUtf8().size(), 255);
    EXPECT_TRUE(text::IsValidUtf8(all.fileName().toStdString()));
  }
  EXPECT_EQ(count, 7);
  EXPECT_TRUE(files.contains("【1】.._.._escape.txt"));
  EXPECT_TRUE(files.contains("【2】a_b_c_d_e_f_g_h_i_j.txt"));
  EXPECT_TRUE(files.contains("【3】_.txt"));
  EXPECT_TRUE(files.contains("【6】.txt"));
  ASSERT_TRUE(job.Merge().written);
  EXPECT_EQ(QDir(dir_.path()).entryList(QDir::Files).size(), 1);
}

TEST_F(DownloadJobTest, RetriesRecoverAndLastingFailuresAreReported) {
  Route flaky;
  flaky.body = ChapterPage("ok");
  flaky.failFirst = 2;
  site_.Serve("/flaky.html", flaky);
  Route dropping = flaky;
  dropping.failByDropping = true;
  site_.Serve("/dropping.html", dropping);
  Route slow;
  slow.body = ChapterPage("slow");
  slow.delay = std::chrono::milliseconds(200);
  site_.Serve("/slow.html", slow);
  Route gone;
  gone.status = 404;
  gone.body = "<html>not found</html>";
  site_.Serve("/gone.html", gone);
  site_.Serve("/nomarker.html", "<html>no content div</html>");

  DownloadJob job(pool_, fetcher_);
  // An earlier good copy of chapter 4 must survive a failed attempt.
  const std::string earlier = ChapterFilePath(Root(), 4, "丢失");
  ASSERT_TRUE(storage::WriteFileAtomically(earlier, "earlier"));
  const auto completion = RunToEnd(job,
                                   {{"一", site_.Url("/flaky.html")},
                                    {"二", site_.Url("/dropping.html")},
                                    {"三", site_.Url("/slow.html")},
                                    {"丢失", site_.Url("/gone.html")},
                                    {"无标记", site_.Url("/nomarker.html")}},
                                   2);
  EXPECT_EQ(completion.failed, (std::vector<int>{4, 5}));
  EXPECT_TRUE(completion.ask);
  EXPECT_NE(completion.message.text.find("2 章下载失败"), std::string::npos);
  EXPECT_NE(completion.message.text.find("第 4、5 章"), std::string::npos);
  EXPECT_EQ(Bytes(ChapterFilePath(Root(), 1, "一")), "ok");
  EXPECT_EQ(Bytes(ChapterFilePath(Root(), 2, "二")), "ok");
  EXPECT_EQ(Bytes(earlier), "earlier");
  EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(ChapterFilePath(Root(), 5, "无标记"))));
  // Four attempts for a page that never comes.
  int gets = 0;
  for (const auto& r : site_.Requests()) gets += r.target == "/gone.html";
  EXPECT_EQ(gets, 4);
}

TEST_F(DownloadJobTest, ABookThatCannotBeWrittenDeletesNothing) {
  site_.Serve("/c.html", ChapterPage("x"));
  DownloadJob job(pool_, fetcher_);
  RunToEnd(job, {{"一", site_.Url("/c.html")}, {"二", site_.Url("/c.html")}});
  ASSERT_TRUE(QDir().mkpath(QString::fromStdString(job.BookPath())));  // a folder in its place
  const auto merged = job.Merge();
  EXPECT_FALSE(merged.written);
  ASSERT_EQ(merged.messages.size(), 1u);
  EXPECT_EQ(merged.messages[0].icon, common::MessageIcon::kError);
  EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(ChapterFilePath(Root(), 1, "一"))));
  EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(ChapterFilePath(Root(), 2, "二"))));
  EXPECT_TRUE(QFileInfo::exists(dir_.filePath("星河  南山客.ini")));
}

TEST_F(DownloadJobTest, StartRefusalsAndAbort) {
  DownloadJob job(pool_, fetcher_);
  DownloadRequest empty;
  empty.downloadRoot = Root();
  common::Messages messages;
  EXPECT_FALSE(job.Start(empty, nullptr, messages));
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0],
            (common::Message{"未找到章节信息！", "系统提示", common::MessageIcon::kError}));

  Route slow;
  slow.body = ChapterPage("s");
  slow.delay = std::chrono::milliseconds(300);
  site_.Serve("/slow.html", slow);
  DownloadRequest request;
  request.downloadRoot = Root();
  request.bookName = "b";
  request.author = "a";
  request.source = 2;
  request.threads = 1;
  for (int i = 0; i < 20; ++i)
    request.chapters.push_back({std::to_string(i), site_.Url("/slow.html")});
  messages.clear();
  ASSERT_TRUE(job.Start(request, nullptr, messages));
  // The pool is the program's only one: a second book has to wait.
  DownloadJob other(pool_, fetcher_);
  EXPECT_FALSE(other.Start(request, nullptr, messages));
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].icon, common::MessageIcon::kError);

  job.Abort();  // the chapter being fetched is written, the rest dropped
  EXPECT_EQ(pool_.PoolState(), PoolState::kStopped);
  const int files = QDir(dir_.path()).entryList(QDir::Files).size();
  EXPECT_GE(files, 1);   // the index at least
  EXPECT_LT(files, 21);  // not every chapter
  EXPECT_TRUE(QFileInfo::exists(dir_.filePath("b  a.ini")));
}

// Only files this book's download wrote enter the book: in this run, or in
// an earlier run of the same book still on disk unchanged. Whatever else
// lies under a chapter's name is left where it is.
TEST_F(DownloadJobTest, OnlyThisBooksOwnFilesAreMerged) {
  site_.Serve("/1.html", ChapterPage("一"));
  Route gone;
  gone.status = 404;
  const auto chapter2Answers = [&](bool answers) {
    if (answers) {
      site_.Serve("/2.html", ChapterPage("二"));
    } else {
      site_.Serve("/2.html", gone);
    }
  };
  const std::vector<ChapterEntry> chapters = {{"甲", site_.Url("/1.html")},
                                              {"乙", site_.Url("/2.html")}};
  const std::string chapter2 = ChapterFilePath(Root(), 2, "乙");
  const auto bookText = [&](const std::string& second) {
    return text::ToGbk("甲\r\n一\r\n\r\n乙\r\n" + second + "\r\n\r\n");
  };

  // A leftover of another book under chapter 2's name.
  ASSERT_TRUE(storage::WriteFileAtomically(chapter2, "foreign"));
  chapter2Answers(false);
  DownloadJob job(pool_, fetcher_);
  auto completion = RunToEnd(job, chapters);
  EXPECT_EQ(completion.failed, std::vector<int>{2});
  ASSERT_TRUE(job.Merge().written);
  EXPECT_EQ(Bytes(job.BookPath()), bookText(""));
  EXPECT_EQ(Bytes(chapter2), "foreign");
  // When the chapter answers, it goes beside that file, never over it.
  chapter2Answers(true);
  RunToEnd(job, chapters);
  EXPECT_EQ(job.ChapterPath(2), ChapterFilePath(Root(), 2, "乙", 2));
  ASSERT_TRUE(job.Merge().written);
  EXPECT_EQ(Bytes(job.BookPath()), bookText("二"));
  EXPECT_EQ(Bytes(chapter2), "foreign");
  storage::RemoveFile(chapter2);

  // A whole run, then a run of the same book where chapter 2 fails: the
  // first run's file stands in, and nothing is reported missing.
  chapter2Answers(true);
  RunToEnd(job, chapters);
  chapter2Answers(false);
  completion = RunToEnd(job, chapters);
  EXPECT_TRUE(completion.failed.empty());
  ASSERT_TRUE(job.Merge().written);
  EXPECT_EQ(Bytes(job.BookPath()), bookText("二"));
  EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(chapter2)));

  // Not this book's text: the same names from another link of the book, a
  // chapter 2 that now has another link, or a file changed since its run.
  struct Case {
    const char* name;
    std::string bookLink;
    std::string chapterLink;
    std::string changed;
  };
  const Case cases[] = {
      {"another book's link", "http://books.example/2/", site_.Url("/2.html"), ""},
      {"another chapter link", bookLink_, site_.Url("/2.html?v=2"), ""},
      {"changed since", bookLink_, site_.Url("/2.html"), "tampered"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bookLink_ = "http://books.example/1/";
    chapter2Answers(true);
    RunToEnd(job, chapters);
    if (!c.changed.empty()) {
      ASSERT_TRUE(storage::WriteFileAtomically(chapter2, c.changed));
    }
    chapter2Answers(false);
    bookLink_ = c.bookLink;
    completion = RunToEnd(job, {chapters[0], {"乙", c.chapterLink}});
    EXPECT_EQ(completion.failed, std::vector<int>{2});
    ASSERT_TRUE(job.Merge().written);
    EXPECT_EQ(Bytes(job.BookPath()), bookText(""));
    EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(chapter2)));
    storage::RemoveFile(chapter2);
  }
}

TEST_F(DownloadJobTest, TheIndexRecordsEachFileWritten) {
  site_.Serve("/1.html", ChapterPage("一"));
  DownloadJob job(pool_, fetcher_);
  RunToEnd(job, {{"甲", site_.Url("/1.html")}, {"乙", ""}});
  const std::string index = text::FromGbk(Bytes(Root() + "/星河  南山客.ini"));
  EXPECT_NE(index.find("[书籍]\r\n书源=2\r\n链接=http://books.example/1/\r\n"), std::string::npos)
      << index;
  // The records come last, one line per file: size and SHA-256.
  const std::string records = index.substr(index.find("[已下载]"));
  EXPECT_EQ(records, "[已下载]\r\n1=2," + storage::Sha256Hex(text::ToGbk("一")) + "\r\n");
}

TEST_F(DownloadJobTest, AnUnusableFolderIsReportedBeforeAnyFetch) {
  site_.Serve("/1.html", ChapterPage("一"));
  const std::string file = Root() + "/a file";
  ASSERT_TRUE(storage::WriteFileAtomically(file, "x"));
  for (const std::string& folder : {file, file + "/below", std::string()}) {
    SCOPED_TRACE(folder);
    DownloadJob job(pool_, fetcher_);
    DownloadRequest request;
    request.downloadRoot = folder;
    request.bookName = "b";
    request.author = "a";
    request.source = 2;
    request.chapters = {{"一", site_.Url("/1.html")}};
    common::Messages messages;
    EXPECT_FALSE(job.Start(request, nullptr, messages));
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_TRUE(messages[0].text.starts_with("无法使用下载文件夹：" + folder + "\n"));
    EXPECT_EQ(messages[0].icon, common::MessageIcon::kError);
  }
  EXPECT_TRUE(site_.Requests().empty());
  EXPECT_EQ(QDir(dir_.path()).entryList(QDir::Files), QStringList({"a file"}));

  // A folder that is missing is made.
  DownloadJob job(pool_, fetcher_);
  DownloadRequest request;
  request.downloadRoot = Root() + "/新/书";
  request.bookName = "b";
  request.author = "a";
  request.source = 2;
  request.chapters = {{"一", site_.Url("/1.html")}};
  common::Messages messages;
  ASSERT_TRUE(job.Start(request, nullptr, messages));
  ASSERT_TRUE(job.WaitUntilIdle(60000));
  job.Finish();
  EXPECT_EQ(Bytes(request.downloadRoot + "/【1】一.txt"), text::ToGbk("一"));
}

TEST_F(DownloadJobTest, ProgressNeverGoesBackwards) {
  site_.Serve("/c.html", ChapterPage("c"));
  std::vector<ChapterEntry> chapters;
  for (int k = 0; k < 300; ++k) chapters.push_back({std::to_string(k), site_.Url("/c.html")});
  DownloadJob job(pool_, fetcher_);
  RunToEnd(job, chapters, 30);
  ASSERT_EQ(progress_.size(), 300u);
  std::vector<double> percents;
  for (const std::string& p : progress_) {
    percents.push_back(std::stod(p.substr(std::string("当前进度：").size())));
  }
  EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
}

// Closing a chapter window waits for no site: fetches under way are
// cancelled.
TEST_F(DownloadJobTest, AbortCancelsStalledFetches) {
  Route stall;
  stall.body = ChapterPage(std::string(10000, 'x'));
  stall.stallAfterBytes = 100;
  site_.Serve("/stall.html", stall);
  DownloadJob job(pool_, fetcher_);
  common::Messages messages;
  ASSERT_TRUE(job.Start(EightChaptersAt("/stall.html"), nullptr, messages));
  ASSERT_TRUE(WaitFor([&] { return site_.Requests().size() >= 4; }));
  auto aborted = std::async(std::launch::async, [&] { job.Abort(); });
  EXPECT_EQ(aborted.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(pool_.PoolState(), PoolState::kStopped);
}

#ifndef _WIN32
// Files the program writes get the user's usual permissions.
TEST_F(DownloadJobTest, FilesGetTheUsualPermissions) {
  const mode_t saved = ::umask(022);
  site_.Serve("/1.html", ChapterPage("一"));
  DownloadJob job(pool_, fetcher_);
  RunToEnd(job, {{"甲", site_.Url("/1.html")}});
  const auto mode = [](const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
  };
  EXPECT_EQ(mode(ChapterFilePath(Root(), 1, "甲")), 0644u);
  EXPECT_EQ(mode(Root() + "/星河  南山客.ini"), 0644u);
  ASSERT_TRUE(job.Merge().written);
  EXPECT_EQ(mode(job.BookPath()), 0644u);
  ::umask(saved);
}
#endif

// ---- A busy site ------------------------------------------------------------

// "Sun, 06 Nov 1994 08:49:37 GMT" for `when`.
std::string HttpDate(std::chrono::system_clock::time_point when) {
  const std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm parts{};
  gmtime_r(&t, &parts);
  char text[64];
  std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &parts);
  return text;
}

struct BusyCase {
  std::string name;
  int status;
  testsupport::Headers headers;
};

class BusySiteTest : public DownloadJobTest, public ::testing::WithParamInterface<BusyCase> {};

// A site that handles three requests at once and refuses the rest: every
// chapter arrives, though each has a single attempt, and the download never
// has more requests in flight than its threads.
TEST_P(BusySiteTest, EveryChapterArrivesWithinTheThreadCount) {
  const BusyCase& c = GetParam();
  site_.LimitConcurrency(3, c.status, c.headers);
  std::vector<ChapterEntry> chapters;
  for (int k = 1; k <= 40; ++k) {
    Route route;
    route.body = ChapterPage("第" + std::to_string(k) + "章");
    route.delay = std::chrono::milliseconds(30);
    site_.Serve("/c/" + std::to_string(k) + ".html", route);
    chapters.push_back({std::to_string(k), site_.Url("/c/" + std::to_string(k) + ".html")});
  }
  DownloadJob job(pool_, fetcher_);
  const auto completion =
      RunToEnd(job, chapters, 8, [](DownloadRequest& request) { request.attempts = 1; });
  EXPECT_EQ(completion.failed, std::vector<int>{});
  for (int k = 1; k <= 40; ++k) {
    EXPECT_EQ(Bytes(ChapterFilePath(Root(), k, std::to_string(k))),
              text::ToGbk("第" + std::to_string(k) + "章"));
  }
  EXPECT_GT(site_.Requests().size(), 40u) << "the site refused nothing";
  EXPECT_LE(site_.PeakInFlight(), 8);
  EXPECT_EQ(progress_.size(), 40u);
  EXPECT_EQ(progress_.back(), "当前进度：100%");
}

const BusyCase kBusyCases[] = {
    {"Status503", 503, {}},
    {"Status429RetryAfterZero", 429, {{"Retry-After", "0"}}},
    {"Status503RetryAfterPastDate", 503, {{"Retry-After", "Sun, 06 Nov 1994 08:49:37 GMT"}}},
};
INSTANTIATE_TEST_SUITE_P(, BusySiteTest, ::testing::ValuesIn(kBusyCases), testsupport::RowName());

struct RetryAfterCase {
  std::string name;
  bool date;  // an HTTP date three seconds ahead; otherwise "1" (a second)
};

class RetryAfterTest : public DownloadJobTest,
                       public ::testing::WithParamInterface<RetryAfterCase> {};

// A 429 asking for a second (or for a date seconds ahead) holds back every
// request to the site that had not started yet, not only the refused
// chapter's.
TEST_P(RetryAfterTest, NoRequestStartsBeforeTheSiteSaid) {
  using namespace std::chrono_literals;
  const RetryAfterCase& c = GetParam();
  // The date as the header writes it, to the second, and when that comes on
  // the clock the site records arrivals by.
  const auto now = std::chrono::system_clock::now();
  const auto steadyNow = std::chrono::steady_clock::now();
  const auto date = std::chrono::time_point_cast<std::chrono::seconds>(now + 3s);
  Route once;
  once.body = ChapterPage("一");
  once.failFirst = 1;
  once.failStatus = 429;
  once.failHeaders = {{"Retry-After", c.date ? HttpDate(date) : "1"}};
  site_.Serve("/c/1.html", once);
  // The other chapters' answers wait until the download has taken the
  // refusal in (its window for the site shrinks then): the three requests
  // that started first are those three, and every later one starts after.
  Route held;
  held.body = ChapterPage("慢");
  held.gate = std::make_shared<testsupport::Gate>();
  site_.Serve("/c/held.html", held);
  std::vector<ChapterEntry> chapters = {{"1", site_.Url("/c/1.html")}};
  for (int k = 2; k <= 6; ++k) chapters.push_back({std::to_string(k), site_.Url("/c/held.html")});
  HostLimiter limiter({.maxInFlight = 3});
  const std::string host = web::UrlHost(site_.Url("/"), true);
  auto opener = std::async(std::launch::async, [&] {
    EXPECT_TRUE(WaitFor([&] { return limiter.Window(host) < 3; }, 60s));
    held.gate->Open();
  });

  DownloadJob job(pool_, fetcher_);
  const auto completion = RunToEnd(job, chapters, 3, [&](DownloadRequest& request) {
    request.attempts = 1;
    request.hostLimiter = &limiter;
  });
  opener.get();
  EXPECT_EQ(completion.failed, std::vector<int>{});

  // The first three requests went out together; every later one waited as
  // long as the site said (until the date, to its second).
  std::vector<testsupport::RecordedRequest> requests = site_.Requests();
  ASSERT_EQ(requests.size(), 7u);
  std::sort(requests.begin(), requests.end(),
            [](const auto& a, const auto& b) { return a.arrived < b.arrived; });
  const auto refused = std::find_if(requests.begin(), requests.end(),
                                    [](const auto& r) { return r.target == "/c/1.html"; });
  ASSERT_LT(refused - requests.begin(), 3);
  const auto notBefore = c.date ? steadyNow + (date - now) - 1s : refused->arrived + 1s;
  for (std::size_t i = 3; i < requests.size(); ++i) {
    EXPECT_GE(requests[i].arrived, notBefore) << requests[i].target;
  }
}

const RetryAfterCase kRetryAfterCases[] = {{"Seconds", false}, {"HttpDate", true}};
INSTANTIATE_TEST_SUITE_P(, RetryAfterTest, ::testing::ValuesIn(kRetryAfterCases),
                         testsupport::RowName());

// A chapter the site refuses every time is asked for a few free times, then
// with its attempts, and reported like any other chapter that never came.
TEST_F(DownloadJobTest, AChapterRefusedForeverStillEnds) {
  Route refused;
  refused.failFirst = 1000000;
  refused.failStatus = 503;
  site_.Serve("/refused.html", refused);
  site_.Serve("/good.html", ChapterPage("好"));
  DownloadJob job(pool_, fetcher_);
  const auto completion = RunToEnd(job,
                                   {{"一", site_.Url("/good.html")},
                                    {"二", site_.Url("/refused.html")},
                                    {"三", site_.Url("/good.html")}},
                                   2, [](DownloadRequest& request) {
                                     request.attempts = 2;
                                     request.freeRefusals = 3;
                                   });
  EXPECT_EQ(completion.failed, std::vector<int>{2});
  int asked = 0;
  for (const auto& r : site_.Requests()) asked += r.target == "/refused.html";
  EXPECT_EQ(asked, 3 + 2);
}

// Closing the window while every worker waits out a long Retry-After ends
// the download at once.
TEST_F(DownloadJobTest, AbortEndsWorkersWaitingOnABusySite) {
  Route busy;
  busy.failFirst = 1000000;
  busy.failStatus = 429;
  busy.failHeaders = {{"Retry-After", "100"}};
  site_.Serve("/busy.html", busy);
  DownloadJob job(pool_, fetcher_);
  common::Messages messages;
  ASSERT_TRUE(job.Start(EightChaptersAt("/busy.html"), nullptr, messages));
  ASSERT_TRUE(WaitFor([&] { return !site_.Requests().empty(); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the workers are waiting now
  auto aborted = std::async(std::launch::async, [&] { job.Abort(); });
  EXPECT_EQ(aborted.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(pool_.PoolState(), PoolState::kStopped);
  EXPECT_LE(site_.Requests().size(), 4u);
}

}  // namespace
}  // namespace download
