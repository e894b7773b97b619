// The window and tovi-cli run one download and one update the same way:
// the same book, the same files beside it and the same shelf rows, a
// chapter the site refuses included.

#include <gtest/gtest.h>

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPushButton>
#include <QSignalSpy>
#include <QTreeWidget>
#include <map>
#include <string>
#include <vector>

#include "gui/chapter_window.h"
#include "gui/main_window.h"
#include "gui/shelf_window.h"
#include "storage/file_io.h"
#include "support/cli_book.h"
#include "window_test_support.h"

namespace {

using testsupport::CliBook;

// Every file of `folder` and its bytes.
std::map<std::string, std::string> Files(const std::string& folder) {
  std::map<std::string, std::string> files;
  const QDir dir(QString::fromStdString(folder));
  for (const QString& name : dir.entryList(QDir::Files)) {
    files[name.toStdString()] =
        storage::ReadFileBytes(dir.filePath(name).toStdString()).value_or("?");
  }
  return files;
}

// `tovi-cli --json shelf` of the program's settings, without what differs
// between two programs by nature: the folder, the book's path, the time
// of the check.
QJsonArray ShelfRows(const windowtest::TestProgram& program) {
  const testsupport::RunResult run = testsupport::RunCli(
      {"--settings", QString::fromStdString(program.settingsPath), "--json", "shelf"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  QJsonArray rows = QJsonDocument::fromJson(QByteArray::fromStdString(run.out))["books"].toArray();
  for (QJsonValueRef row : rows) {
    QJsonObject object = row.toObject();
    object.remove("folder");
    object.remove("book");
    object["checked"] = !object["checked"].isNull();
    row = object;
  }
  return rows;
}

void FailChapter(CliBook& book, std::size_t k) {
  testsupport::Route refused;
  refused.status = 500;
  refused.body = "busy";
  book.Answer(k, refused);
}

// The window's download: the search window's row, its chapter window, 下载
// and Yes to the merge; until the shelf has the book.
void DownloadInTheWindow(CliBook& book, windowtest::TestProgram& program) {
  gui::MainWindow window(*program.services);
  window.ShowResults(1, {{"1", "长路", "行者", book.Link()}});
  window.resultList()->setCurrentItem(window.resultList()->topLevelItem(0));
  window.ShowChapters();
  program.Settle();
  gui::ChapterWindow* chapters = window.findChild<gui::ChapterWindow*>();
  ASSERT_TRUE(chapters);
  chapters->downloadButton()->click();
  ASSERT_TRUE(QTest::qWaitFor([&] { return chapters->downloadButton()->isEnabled(); }, 60000));
  program.Settle();
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        program.Settle();
        return !Files(program.downloads).empty() &&
               testsupport::RunCli(
                   {"--settings", QString::fromStdString(program.settingsPath), "shelf"})
                       .out.find("长路") != std::string::npos;
      },
      60000));
}

// The window's update: 书架, the book, 下载新章节, Yes to the merge.
void UpdateInTheWindow(windowtest::TestProgram& program) {
  gui::MainWindow window(*program.services);
  window.shelfButton()->click();
  program.Settle();
  gui::ShelfWindow* shelf = window.shelfWindow();
  ASSERT_TRUE(shelf);
  ASSERT_EQ(shelf->bookList()->topLevelItemCount(), 1);
  QSignalSpy opened(&window, &gui::MainWindow::chapterWindowOpened);
  shelf->bookList()->setCurrentItem(shelf->bookList()->topLevelItem(0));
  shelf->downloadButton()->click();
  program.Settle();
  ASSERT_EQ(opened.count(), 1);
  auto* chapters = static_cast<gui::ChapterWindow*>(opened[0][0].value<QWidget*>());
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        program.Settle();
        return chapters->downloadButton()->isEnabled() && !program.presenter.shown.empty() &&
               program.presenter.shown.back().text.starts_with("下载完毕");
      },
      60000));
  // The shelf row is written off the GUI thread.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        program.Settle();
        shelf->Reload();
        program.Settle();
        return shelf->books().size() == 1 && shelf->books()[0].chapters == 6;
      },
      60000));
}

TEST(FrontEnds, ADownloadAndAPartlyFailedUpdateEndAlike) {
  CliBook book(testsupport::SerialChapters(1, 4, 30));
  FailChapter(book, 3);
  windowtest::TestProgram inWindow(&book.site());
  windowtest::TestProgram inCli(&book.site());
  inWindow.presenter.answer = true;

  DownloadInTheWindow(book, inWindow);
  if (HasFatalFailure()) return;
  const testsupport::CliRun cli =
      testsupport::RunCliDownload(book, "长路", "行者", inCli.downloads, inCli.settingsPath);
  EXPECT_EQ(cli.exitCode, 0) << cli.err;
  const std::map<std::string, std::string> files = Files(inCli.downloads);
  EXPECT_TRUE(files.contains("长路  行者.txt"));
  EXPECT_EQ(Files(inWindow.downloads), files);
  EXPECT_EQ(ShelfRows(inWindow), ShelfRows(inCli));

  // Two chapters more, the last refused; chapter 3 answers now.
  book.Grow(testsupport::SerialChapters(5, 6, 30));
  FailChapter(book, 6);
  book.Answer(3, [&] {
    testsupport::Route page;
    page.body = CliBook::Page(book.chapters()[2].text);
    return page;
  }());
  UpdateInTheWindow(inWindow);
  if (HasFatalFailure()) return;
  const testsupport::RunResult update = testsupport::RunCli(
      {"--cacert", QString::fromStdString(testsupport::GetTestCertificates().caFile), "--host",
       QString::fromStdString("1=" + book.site().Host()), "--settings",
       QString::fromStdString(inCli.settingsPath), "--json", "update"});
  EXPECT_EQ(update.exitCode, 0) << update.err;
  EXPECT_EQ(Files(inWindow.downloads), Files(inCli.downloads));
  const QJsonArray rows = ShelfRows(inCli);
  EXPECT_EQ(ShelfRows(inWindow), rows);
  // Chapter 3 in the book now, chapter 6 not: what a check would count.
  ASSERT_EQ(rows.size(), 1);
  EXPECT_EQ(rows[0]["downloaded"].toInt(), 5);
  EXPECT_EQ(rows[0]["failed"].toArray(), QJsonArray({6}));
  EXPECT_EQ(rows[0]["new"].toInt(), 1);
}

}  // namespace
