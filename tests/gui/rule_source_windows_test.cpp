// Rule sources in the windows: the example rule files against the demo's
// sites, from the source selector through the chapter list, the reader and
// the download to 书籍详情, and in a search of every source.

#include <gtest/gtest.h>

#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTreeWidget>

#include "config/settings_file.h"
#include "gui/book_info_window.h"
#include "gui/chapter_window.h"
#include "gui/main_window.h"
#include "gui/reader_window.h"
#include "shelf/shelf.h"
#include "storage/file_io.h"
#include "support/demo_routes.h"
#include "text/charset.h"
#include "window_test_support.h"

namespace {

using testsupport::LoopbackSite;
using windowtest::TestProgram;

// The example rule sources, each pointed at its own demo site, and a search
// window that lists them.
struct RuleScene {
  // Loads the example rule files and gives each of the three demo keys its own loopback site, so
  // every rule source resolves to a local host; the built-in sources get no site, because the
  // program is built with none.
  RuleScene() : program(nullptr) {
    program.rules = sources::LoadRuleSources(TOVI_EXAMPLES_DIR);
    EXPECT_TRUE(program.rules.problems.empty());
    for (const char* key : {"demo-gbk", "demo-pages", "demo-split"}) {
      auto& site = sites.emplace_back(std::make_unique<LoopbackSite>());
      testsupport::ServeDemoRoutes(*site, key);
      // The rule's key maps to the site's host, so requests made for that rule source go to this
      // demo site.
      program.hosts.rules[key] = site->Host();
    }
    window = std::make_unique<gui::MainWindow>(*program.services);
  }
  // Drives a search the way the window does: source first, then the placeholder hidden before the
  // query is set, then the search started and all background work settled before returning.
  void Search(int selectorIndex, const char* query) {
    window->sourceSelector()->setCurrentIndex(selectorIndex);
    window->HidePlaceholder();
    window->searchBox()->setText(QString::fromUtf8(query));
    window->StartSearch();
    program.Settle();
  }
  // Declared first so they are destroyed last: the window and the program may still reach these
  // hosts while they are torn down.
  std::vector<std::unique_ptr<LoopbackSite>> sites;
  TestProgram program;
  std::unique_ptr<gui::MainWindow> window;
};

// Returns one column's texts in row order; an empty list yields an empty QStringList.
QStringList Column(QTreeWidget* list, int column) {
  QStringList texts;
  for (int i = 0; i < list->topLevelItemCount(); ++i) texts << list->topLevelItem(i)->text(column);
  return texts;
}

TEST(RuleSourceWindows, SearchChaptersReadAndDownloadABookOfARuleSource) {
  RuleScene scene;
  QComboBox* selector = scene.window->sourceSelector();
  // Fourteen entries: up to index 9 the built-in ones, then the rule sources by their names, then
  // 全部书源 last.
  ASSERT_EQ(selector->count(), 14);
  EXPECT_EQ(selector->itemText(9), QString::fromUtf8("书源十"));
  EXPECT_EQ(selector->itemText(10), QString::fromUtf8("示例·GBK书站"));
  EXPECT_EQ(selector->itemText(12), QString::fromUtf8("示例·分页章节"));
  EXPECT_EQ(selector->itemText(13), QString::fromUtf8("全部书源"));

  scene.Search(12, "星河");
  QTreeWidget* results = scene.window->resultList();
  EXPECT_EQ(Column(results, 1), QStringList{QString::fromUtf8("星河往事")});
  EXPECT_EQ(scene.window->source().key, "demo-split");
  results->setCurrentItem(results->topLevelItem(0));

  // The chapter window is taken from the signal, since the main window opens it only after the
  // chapter list arrives.
  QSignalSpy opened(scene.window.get(), &gui::MainWindow::chapterWindowOpened);
  scene.window->ShowChapters();
  scene.program.Settle();
  ASSERT_EQ(opened.count(), 1);
  QPointer<gui::ChapterWindow> chapters =
      static_cast<gui::ChapterWindow*>(opened[0][0].value<QWidget*>());
  ASSERT_TRUE(chapters);
  EXPECT_EQ(Column(chapters->chapterList(), 1),
            QStringList({QString::fromUtf8("第一章 天文台"), QString::fromUtf8("第二章 望远镜"),
                         QString::fromUtf8("第三章 流星雨")}));

  // The reader: both pages of the chapter, its advertising lines gone.
  QSignalSpy readerOpened(chapters.data(), &gui::ChapterWindow::readerOpened);
  chapters->chapterList()->setCurrentItem(chapters->chapterList()->topLevelItem(0));
  chapters->contextMenu()->actions()[0]->trigger();
  scene.program.Settle();
  ASSERT_EQ(readerOpened.count(), 1);
  auto* reader = static_cast<gui::ReaderWindow*>(readerOpened[0][0].value<QWidget*>());
  const QString shown = reader->textBox()->toPlainText();
  EXPECT_TRUE(shown.contains(QString::fromUtf8("废弃的天文台"))) << shown.toStdString();
  EXPECT_TRUE(shown.contains(QString::fromUtf8("比我们两个人加起来还要长"))) << shown.toStdString();
  // The demo pages carry these advertising lines; the rule's cleaning must have dropped every one
  // of them.
  for (const char* ad : {"本站", "下一页", "广告"}) {
    EXPECT_FALSE(shown.contains(QString::fromUtf8(ad))) << ad << "\n" << shown.toStdString();
  }
  reader->close();

  chapters->downloadButton()->click();
  auto& said = scene.program.presenter.shown;
  // The download runs in the background, so its first message is awaited: the question asking
  // whether to merge the chapters.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !said.empty(); }, 20000));
  EXPECT_EQ(said[0].text, "下载完毕，是否整合全部章节！");
  scene.program.Settle();  // the merge
  // Name and author are joined by two spaces in the merged file's name.
  const std::string bookPath = scene.program.downloads + "/星河往事  程望.txt";
  EXPECT_EQ(scene.program.opened, std::vector<std::string>{bookPath});
  const std::string book = text::FromGbk(storage::ReadFileBytes(bookPath).value_or(""));
  EXPECT_TRUE(book.starts_with("第一章 天文台\r\n")) << book.substr(0, 200);
  EXPECT_NE(book.find("第三章 流星雨\r\n"), std::string::npos);
  EXPECT_NE(book.find("比我们两个人加起来还要长"), std::string::npos);

  // And the book is on the shelf, by its rule source's key.
  std::vector<shelf::ShelfBook> shelved;
  // The shelf record is written off the GUI thread, so the database is reopened until a book
  // appears; a failed open or read keeps the last list instead of clearing it.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        std::string error;
        std::unique_ptr<shelf::Shelf> shelfDb =
            shelf::Shelf::Open(config::ShelfPath(scene.program.settingsPath), error);
        shelved = shelfDb ? shelfDb->Books(error).value_or(shelved) : shelved;
        return !shelved.empty();
      },
      20000));
  EXPECT_EQ(shelved[0].source, sources::SourceId::Rule("demo-split"));
  EXPECT_EQ(shelved[0].name, "星河往事");
  EXPECT_EQ(shelved[0].book, bookPath);
  EXPECT_EQ(shelved[0].downloaded, 3);
  // With where each chapter lies in the book, as an update takes them.
  std::string error;
  std::unique_ptr<shelf::Shelf> shelfDb =
      shelf::Shelf::Open(config::ShelfPath(scene.program.settingsPath), error);
  ASSERT_TRUE(shelfDb) << error;
  const std::optional<std::vector<shelf::ShelfChapter>> contents =
      shelfDb->Contents(shelved[0].id, error);
  ASSERT_TRUE(contents) << error;
  ASSERT_EQ(contents->size(), 3u);
  EXPECT_EQ(contents->back().name, "第三章 流星雨");
  // Each chapter must know its span in the merged file: the first starts at byte 0, and the last
  // one's size equals all the bytes from its offset to the end of the file.
  ASSERT_TRUE(contents->front().part && contents->back().part);
  EXPECT_EQ(contents->front().part->offset, 0u);
  EXPECT_EQ(storage::ReadFileBytes(bookPath)->substr(contents->back().part->offset).size(),
            contents->back().part->size);
  chapters->close();
}

TEST(RuleSourceWindows, EverySourceAtOnceAndTheDetailsOfARuleSourcesRow) {
  RuleScene scene;
  // Only the rule sources can answer, so each row's number column names its source before the row
  // number.
  scene.Search(13, "星河");  // 全部书源: the built-in sources' hosts are not set
  QTreeWidget* results = scene.window->resultList();
  const QStringList numbers = Column(results, 0);
  EXPECT_TRUE(numbers.contains(QString::fromUtf8("示例·GBK书站·3")))
      << numbers.join(" ").toStdString();
  EXPECT_TRUE(numbers.contains(QString::fromUtf8("示例·分页目录·1")));
  EXPECT_TRUE(numbers.contains(QString::fromUtf8("示例·分页章节·1")));

  // The row is found by its text, because rows from several sources may arrive in any order.
  const int row = numbers.indexOf(QString::fromUtf8("示例·分页目录·1"));
  results->setCurrentItem(results->topLevelItem(row));
  scene.window->ShowDetails();
  scene.program.Settle();
  gui::BookInfoWindow* details = scene.window->bookInfoWindow();
  ASSERT_NE(details, nullptr);
  EXPECT_TRUE(details->authorLabel()->text().contains(QString::fromUtf8("苏晚")));
  EXPECT_TRUE(details->statusLabel()->text().contains(QString::fromUtf8("已完结")));
  EXPECT_TRUE(details->titleLabel()->text().contains(QString::fromUtf8("星河夜航")));
  // A non-null pixmap shows that the cover was fetched and decoded from the demo site.
  ASSERT_TRUE(details->cover()->pixmap().isNull() == false);
}

// A rule source whose results run over 100 slow pages: while it searches
// the window answers, a newer search ends the older one's chain, and closing
// the window ends the newer at once; the program waits for neither.
TEST(RuleSourceWindows, ALongSearchEndsWhenReplacedOrWhenTheWindowCloses) {
  LoopbackSite site;
  // Page n lists one book and links to page n+1, so the chain would run to 100 requests of 300 ms
  // each if nothing ended it.
  for (int page = 1; page <= 100; ++page) {
    testsupport::Route route;
    route.body = "<li><a href='/book/" + std::to_string(page) + "/'>书" + std::to_string(page) +
                 "</a></li><a class=next href='/p/" + std::to_string(page + 1) + "'>下</a>";
    route.delay = std::chrono::milliseconds(300);
    site.Serve(page == 1 ? "/s" : "/p/" + std::to_string(page), route);
  }
  // With no built-in host set, this inline rule is the only one loaded, which makes it selector
  // index 10.
  TestProgram program(nullptr);
  std::string error;
  std::optional<sources::RuleSource> rule = sources::ReadRuleSource(
      R"({"key": "slow", "name": "慢站", "host": "x", "scheme": "http",
          "search": {"path": "/s?q={query}", "rows": "li", "name": "a", "author": "a",
                     "link": "a@href", "next": "a.next@href"},
          "chapters": {"rows": "dd", "name": "a", "link": "a@href"},
          "text": {"content": "#content"}})",
      error);
  ASSERT_TRUE(rule) << error;
  program.rules.sources.push_back(*rule);
  program.hosts.rules["slow"] = site.Host();
  gui::MainWindow window(*program.services);
  window.show();
  window.sourceSelector()->setCurrentIndex(10);
  window.HidePlaceholder();
  windowtest::TypeText(window.searchBox(), "x");
  // Counts the requests whose target begins with the prefix; it is read again on every poll as
  // requests arrive.
  const auto asked = [&](const std::string& prefix) {
    int count = 0;
    for (const auto& request : site.Requests()) count += request.target.starts_with(prefix);
    return count;
  };

  window.StartSearch();
  // The first search has followed at least one next link, so its chain is running when it is
  // replaced.
  ASSERT_TRUE(QTest::qWaitFor([&] { return asked("/p/") >= 1; }, 20000));
  // The user types on and starts another search: the first one's chain ends.
  QTest::keyClick(window.searchBox(), Qt::Key_Y);
  QTest::keyClick(window.searchBox(), Qt::Key_Return);
  EXPECT_EQ(window.searchBox()->text(), "xy");
  // The new query's first page is asked for exactly once, and later pages show that its own chain
  // has moved on.
  ASSERT_TRUE(QTest::qWaitFor([&] { return asked("/s?q=xy") == 1; }, 20000));
  ASSERT_TRUE(QTest::qWaitFor([&] { return asked("/p/") >= 3; }, 20000));

  window.close();
  program.Settle();
  // Two chains of 100 pages, each ended after a few.
  EXPECT_LT(asked("/p/"), 12) << "pages asked for";
  // No rows and no message after closing: the ended searches left nothing behind in the window.
  EXPECT_EQ(window.resultList()->topLevelItemCount(), 0);
  EXPECT_TRUE(program.presenter.shown.empty());
}

}  // namespace
