#include "download/download_job.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QTemporaryDir>
#include <mutex>
#include <set>

#include "download/file_names.h"
#include "storage/file_io.h"
#include "storage/ini_file.h"
#include "support/loopback_site.h"
#include "text/charset.h"
#include "text/utf8.h"
#include "web/page_fetcher.h"

namespace download {
namespace {

using testsupport::LoopbackSite;
using testsupport::Route;

// Source 2's chapter pages: UTF-8, text in <div id="content">.
std::string ChapterPage(const std::string& text) {
  return "<html><body><div id=\"content\">" + text + "</div></body></html>";
}

class DownloadJobTest : public ::testing::Test {
 protected:
  std::string Root() const { return dir_.path().toStdString(); }

  // Runs a download of `chapters` to its end and returns what Finish says.
  DownloadJob::Completion RunToEnd(DownloadJob& job, std::vector<ChapterEntry> chapters,
                                   int threads = 15) {
    DownloadRequest request;
    request.downloadRoot = Root();
    request.bookName = "星河";
    request.author = "南山客";
    request.source = 2;
    request.threads = threads;
    request.chapters = std::move(chapters);
    request.retryPause = std::chrono::milliseconds(10);
    common::Messages messages;
    EXPECT_TRUE(job.Start(
        request,
        [this](const std::string& text) {
          std::lock_guard lock(mutex_);
          progress_.push_back(text);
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
  LoopbackSite site_;
  WorkerPool pool_;
  web::PageFetcher fetcher_;
  std::mutex mutex_;
  std::vector<std::string> progress_;
};

TEST_F(DownloadJobTest, DownloadsMergesAndCleansUp) {
  site_.Serve("/c/1.html", ChapterPage("一<br/>二"));
  site_.Serve("/c/2.html", ChapterPage("&nbsp;三"));
  site_.Serve("/c/3.html", ChapterPage(""));
  DownloadJob job(pool_, fetcher_);
  const auto completion = RunToEnd(job, {{"第一章", site_.Url("/c/1.html")},
                                         {"第二章", site_.Url("/c/2.html")},
                                         {"第三章", site_.Url("/c/3.html")}});
  EXPECT_TRUE(completion.ask);
  EXPECT_EQ(completion.message, (common::Message{"下载完毕，是否整合全部章节！", "系统提示",
                                                 common::MessageIcon::kQuestion}));
  EXPECT_TRUE(completion.failed.empty());
  EXPECT_EQ(std::set<std::string>(progress_.begin(), progress_.end()),
            (std::set<std::string>{"当前进度：33.3333%", "当前进度：66.6667%", "当前进度：100%"}));
  EXPECT_EQ(pool_.PoolState(), PoolState::kStopped);

  const std::string chapter1 = Root() + "/【1】第一章.txt";
  EXPECT_EQ(Bytes(chapter1), text::ToGbk("一\r\n二"));
  const std::string index = Root() + "/星河  南山客.ini";
  EXPECT_EQ(storage::ReadIniValue(index, "章节链接", "2"), site_.Url("/c/2.html"));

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

TEST_F(DownloadJobTest, IndexKeepsLongerListsKeysAndNamesWithEquals) {
  const std::string index = Root() + "/i.ini";
  ASSERT_TRUE(WriteChapterIndex(index, {{"a", "1"}, {"b", "2"}, {"c", "3"}}));
  ASSERT_TRUE(WriteChapterIndex(index, {{"x=y", "l=1"}, {"第二章", "l2"}}));
  EXPECT_EQ(storage::ReadIniValue(index, "章节名字", "3"), "c");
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

}  // namespace
}  // namespace download
