// The bookshelf window over a shelf tovi-cli filled: the book listed, read
// from its merged file without the site and reopened where the reader
// stopped, checked for new chapters, handed on to download what it lacks,
// and taken off the shelf with its files left.

#include "gui/shelf_window.h"

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTreeWidget>

#include "gui/main_window.h"
#include "gui/reader_window.h"
#include "support/cli_book.h"
#include "support/epub_files.h"
#include "window_test_support.h"

namespace {

using testsupport::CliBook;
using testsupport::CliChapter;

std::vector<CliChapter> Chapters(int from, int to) {
  return testsupport::SerialChapters(from, to, 80);
}

QStringList Row(QTreeWidget* list, int row) {
  QStringList texts;
  for (int c = 0; c < list->columnCount(); ++c) texts << list->topLevelItem(row)->text(c);
  return texts;
}

gui::ReaderWindow* OpenReader(gui::ShelfWindow& shelf, windowtest::TestProgram& program) {
  QSignalSpy opened(&shelf, &gui::ShelfWindow::readerOpened);
  shelf.bookList()->setCurrentItem(shelf.bookList()->topLevelItem(0));
  shelf.readButton()->click();
  program.Settle();
  program.Settle();  // the first chapter, from the book
  EXPECT_EQ(opened.count(), 1);
  return opened.isEmpty() ? nullptr
                          : static_cast<gui::ReaderWindow*>(opened[0][0].value<QWidget*>());
}

TEST(ShelfWindow, ReadsFromTheBookReopensWhereItStoppedChecksAndRemoves) {
  CliBook book(Chapters(1, 3));
  windowtest::TestProgram program(&book.site());
  ASSERT_EQ(
      testsupport::RunCliDownload(book, "长路", "行者", program.downloads, program.settingsPath)
          .exitCode,
      0);
  std::vector<std::string> downloadNew;
  gui::ShelfWindow shelf(*program.services,
                         [&](const shelf::ShelfBook& b) { downloadNew.push_back(b.folder); });
  program.Settle();
  ASSERT_EQ(shelf.bookList()->topLevelItemCount(), 1);
  EXPECT_EQ(Row(shelf.bookList(), 0),
            QStringList({"长路", "行者", "书源一", "3/3", "0", "0", "未读"}));

  // Read from the merged book: no chapter page is asked for.
  gui::ReaderWindow* reader = OpenReader(shelf, program);
  ASSERT_TRUE(reader);
  EXPECT_EQ(reader->shownRow(), 0);
  EXPECT_TRUE(reader->textBox()->toPlainText().startsWith("第1章第1行，夜色沉沉。"));
  reader->Next();
  program.Settle();
  EXPECT_EQ(reader->shownRow(), 1);
  EXPECT_EQ(reader->windowTitle(), "第2章 远行");
  EXPECT_TRUE(reader->textBox()->toPlainText().startsWith("第2章第1行"));
  EXPECT_EQ(book.ChapterRequests(), 3);
  QScrollBar* bar = reader->textBox()->verticalScrollBar();
  ASSERT_GT(bar->maximum(), 20);
  bar->setValue(20);
  const std::int64_t position = reader->shownPosition();
  EXPECT_GT(position, 0);
  reader->close();
  program.Settle();

  shelf.Reload();
  program.Settle();
  ASSERT_EQ(shelf.books().size(), 1u);
  EXPECT_EQ(shelf.books()[0].read, (shelf::Reading{2, position}));
  EXPECT_EQ(shelf.bookList()->topLevelItem(0)->text(6), "第 2 章");
  reader = OpenReader(shelf, program);
  ASSERT_TRUE(reader);
  EXPECT_EQ(reader->shownRow(), 1);
  EXPECT_EQ(reader->shownPosition(), position);
  reader->close();
  program.Settle();

  // Two chapters more on the site: the check counts them.
  book.Grow(Chapters(4, 5));
  shelf.checkButton()->click();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !shelf.checking(); }, 20000));
  program.Settle();
  EXPECT_EQ(Row(shelf.bookList(), 0)[3], "3/5");
  EXPECT_EQ(Row(shelf.bookList(), 0)[4], "2");
  EXPECT_EQ(shelf.statusLabel()->text(), "检查完毕：1 本书有新章节");
  EXPECT_TRUE(program.presenter.shown.empty());

  shelf.downloadButton()->click();
  EXPECT_EQ(downloadNew, std::vector<std::string>{program.downloads});
  shelf.folderButton()->click();
  EXPECT_EQ(program.opened, std::vector<std::string>{program.downloads});

  shelf.removeButton()->click();
  program.Settle();
  EXPECT_EQ(shelf.bookList()->topLevelItemCount(), 0);
  EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(program.downloads + "/长路  行者.txt")));
}

// From the search window: 书架 in the bottom row's free middle, the Part's
// controls where they were; the shelf's download of new chapters goes
// through a chapter window into the book's own folder, format and script,
// and keeps the chapter the site no longer lists.
TEST(ShelfWindow, OpensFromTheSearchWindowAndDownloadsTheNewChapters) {
  CliBook book(Chapters(1, 2));
  windowtest::TestProgram program(&book.site());
  const std::string folder = program.downloads + "/serials";
  ASSERT_EQ(testsupport::RunCliDownload(book, "长路", "行者", folder, program.settingsPath,
                                        {"--format", "epub", "--convert", "s2t"})
                .exitCode,
            0);
  book.Grow(Chapters(3, 3));
  // The list drops the first chapter.
  std::string list;
  for (int k = 2; k <= 3; ++k) {
    list += "<dd><a href =\"/book/" + std::to_string(k) + ".html\">" +
            book.chapters()[static_cast<std::size_t>(k - 1)].name + "</a></dd>\n";
  }
  book.site().Serve("/book/", list);
  gui::MainWindow window(*program.services);
  EXPECT_EQ(window.shelfButton()->geometry(), QRect(215, 8, 120, 40));
  EXPECT_EQ(window.hotListButton()->geometry(), QRect(5, 8, 200, 40));
  window.shelfButton()->click();
  program.Settle();
  gui::ShelfWindow* shelf = window.shelfWindow();
  ASSERT_TRUE(shelf);
  window.shelfButton()->click();  // the same window again
  EXPECT_EQ(window.shelfWindow(), shelf);
  ASSERT_EQ(shelf->bookList()->topLevelItemCount(), 1);

  QSignalSpy opened(&window, &gui::MainWindow::chapterWindowOpened);
  shelf->bookList()->setCurrentItem(shelf->bookList()->topLevelItem(0));
  shelf->downloadButton()->click();
  program.Settle();
  ASSERT_EQ(opened.count(), 1);
  auto& said = program.presenter.shown;
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        return !said.empty() && said.back().text.starts_with("下载完毕，是否整合全部章节！");
      },
      20000))
      << (said.empty() ? std::string() : said.back().text);
  EXPECT_EQ(said.back().text,
            "下载完毕，是否整合全部章节！\n网站的目录里已没有这 1 章，书里照旧保留：\n第 1 章 " +
                book.chapters()[0].name);
  program.Settle();  // the merge
  EXPECT_EQ(said.front().text, "已下载 2 章，继续下载其余 1 章");
  EXPECT_EQ(book.ChapterRequests(), 3);
  EXPECT_EQ(program.opened, std::vector<std::string>{folder + "/长路  行者.epub"});
  // Three chapters, the new one in Traditional script like the others.
  const std::vector<std::string> contents =
      testsupport::EpubContents(folder + "/长路  行者.epub");
  ASSERT_EQ(contents.size(), 3u);
  EXPECT_EQ(contents[2], "第3章 遠行");
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        shelf->Reload();
        program.Settle();
        return shelf->books().size() == 1 && shelf->books()[0].downloaded == 3;
      },
      20000));
  EXPECT_EQ(shelf->books()[0].format, "epub");
  EXPECT_EQ(shelf->books()[0].folder, folder);
}

}  // namespace
