/*
 * Drives the search window through TestProgram's services against loopback sites. The tests cover
 * layout, skin storage, the search box placeholder, searches started from keys and buttons,
 * sources without a host, overlapping or abandoned searches, the all-sources search and the
 * context menu; a last test checks the Chinese texts of Qt's standard buttons. Each test builds
 * its own program and window. Messages land in program.presenter.shown instead of dialogs, and
 * tests call Settle after anything that starts network work before they look at rows or requests.
 */
#include "gui/main_window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QFocusEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <algorithm>

#include "gui/translations.h"
#include "storage/ini_file.h"
#include "support/search_sites.h"
#include "web/url.h"
#include "window_test_support.h"

namespace {

using testsupport::LoopbackSite;
using windowtest::TestProgram;

// What the search box holds while it is empty and unfocused. Tests compare against it to tell the
// placeholder apart from a typed query.
const QString kPlaceholder = QString::fromUtf8("可搜书名和作者，请您少字也别输错字。");

// A source-2 result page: cells in pairs, one per line.
const std::string kSource2Page =
    "<html><body><table>\n"
    "<td class=\"odd\"><a href=\"http://x/txt/101.html\">斗破苍穹</a></td>\n"
    "<td class=\"odd\">天蚕土豆</td>\n"
    "<td class=\"odd\"><a href=\"http://x/txt/102.html\">武动乾坤</a></td>\n"
    "<td class=\"odd\">天蚕土豆</td>\n"
    "</table></body></html>";

// Sends only a key press, no release, straight to the widget, so the widget needs no real keyboard
// focus.
void PressKey(QWidget* widget, int key) {
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
  QApplication::sendEvent(widget, &press);
}

// A synthetic focus event reaches the widget's handlers without moving the application's real
// focus.
void Focus(QWidget* widget, bool in) {
  QFocusEvent event(in ? QEvent::FocusIn : QEvent::FocusOut);
  QApplication::sendEvent(widget, &event);
}

// The four column texts of one top-level row, for comparing whole rows at once.
QStringList Row(QTreeWidget* list, int row) {
  QStringList texts;
  for (int c = 0; c < 4; ++c) texts << list->topLevelItem(row)->text(c);
  return texts;
}

TEST(MainWindow, ControlsAsLaidOut) {
  TestProgram program;
  gui::MainWindow window(*program.services);
  EXPECT_EQ(window.windowTitle(), QString::fromUtf8("Tovi小说下载器    By:Nadrel"));
  // The outer size, frame included, once shown.
  window.show();
  // The frame geometry includes the window frame, which exists only after show().
  EXPECT_EQ(window.frameGeometry().size(), QSize(880, 570));
  EXPECT_EQ(window.searchBox()->geometry(), QRect(175, 8, 500, 40));
  EXPECT_EQ(window.searchButton()->text(), QString::fromUtf8("搜索"));
  EXPECT_EQ(window.sourceSelector()->count(), 11);  // the ten, then 全部书源
  EXPECT_EQ(window.sourceSelector()->currentText(), QString::fromUtf8("书源二"));
  EXPECT_EQ(window.hotListButton()->text(), QString::fromUtf8("没书看？点点我试试"));
  QTreeWidget* list = window.resultList();
  EXPECT_EQ(list->geometry(), QRect(0, 48, 875, 440));
  // As in the hot list, the link column is one pixel wide: kept for the code, hidden from view.
  const int widths[] = {80, 500, 290, 1};
  const char* headings[] = {"序号", "书名", "作者", "链接"};
  for (int c = 0; c < 4; ++c) {
    EXPECT_EQ(list->columnWidth(c), widths[c]);
    EXPECT_EQ(list->headerItem()->text(c), QString::fromUtf8(headings[c]));
  }
  const QStringList menu = [&] {
    QStringList items;
    for (QAction* a : window.contextMenu()->actions()) items << a->text();
    return items;
  }();
  EXPECT_EQ(menu, QStringList({"查看章节", "书籍详情", "复制链接"}));
  EXPECT_EQ(window.skinSelector()->count(), 12);
  EXPECT_EQ(window.skinSelector()->currentText(), QString::fromUtf8("Dogmax"));
  EXPECT_EQ(window.searchBox()->text(), kPlaceholder);
  EXPECT_EQ(window.searchBox()->font().pointSize(), 12);
}

// A stored skin index is clamped to the 12 entries: "99" becomes 11, the last one, and "-3" leaves
// no selection (-1). Non-numeric text selects 0. In every case the file keeps the raw text. Only a
// user choice writes back.
TEST(MainWindow, StoredSkinIndexSelectsWithoutWritingBack) {
  struct Case {
    const char* stored;
    int index;
  } cases[] = {{"99", 11}, {"abc", 0}, {"-3", -1}, {"4", 4}};
  for (const Case& c : cases) {
    TestProgram program;
    ASSERT_TRUE(storage::WriteIniValue(program.settingsPath, config::kSettingsFormat, "皮肤",
                                       "当前皮肤", c.stored));
    gui::MainWindow window(*program.services);
    EXPECT_EQ(window.skinSelector()->currentIndex(), c.index) << c.stored;
    EXPECT_EQ(
        storage::ReadIniValue(program.settingsPath, config::kSettingsFormat, "皮肤", "当前皮肤"),
        c.stored);
  }
  TestProgram program;
  gui::MainWindow window(*program.services);
  // Emitting activated stands in for a user's pick. setCurrentIndex would not emit activated, so
  // it would not store anything.
  emit window.skinSelector()->activated(3);
  EXPECT_EQ(
      storage::ReadIniValue(program.settingsPath, config::kSettingsFormat, "皮肤", "当前皮肤"),
      "3");
}

// Focus in clears the placeholder and enlarges the font from 12 to 16 points. Focus out brings the
// placeholder back only if the box is empty.
TEST(MainWindow, PlaceholderComesAndGoesWithTheFocus) {
  TestProgram program;
  gui::MainWindow window(*program.services);
  QLineEdit* box = window.searchBox();
  Focus(box, true);
  EXPECT_EQ(box->text(), "");
  EXPECT_EQ(box->font().pointSize(), 16);
  windowtest::TypeText(box, QString::fromUtf8("斗破"));
  Focus(box, false);
  EXPECT_EQ(box->text(), QString::fromUtf8("斗破"));  // typed text stays
  box->clear();
  Focus(box, false);
  EXPECT_EQ(box->text(), kPlaceholder);
  EXPECT_EQ(box->font().pointSize(), 12);
}

TEST(MainWindow, ChineseQueryAndEnterSearchTheChosenSource) {
  LoopbackSite site;
  site.Serve("/modules/article/search.php", kSource2Page);
  TestProgram program(&site);
  gui::MainWindow window(*program.services);
  // Without HidePlaceholder, the typed text would be appended to the placeholder.
  window.HidePlaceholder();
  windowtest::TypeText(window.searchBox(), QString::fromUtf8(" 斗破 "));
  EXPECT_EQ(window.searchBox()->text(), QString::fromUtf8(" 斗破 "));
  PressKey(window.searchBox(), Qt::Key_Return);
  program.Settle();

  EXPECT_EQ(window.sourceNumber(), 2);
  // The query is not trimmed: its spaces travel as '+' and the Chinese as percent-encoded UTF-8.
  EXPECT_EQ(site.LastRequest().target,
            "/modules/article/search.php?searchkey=+%E6%96%97%E7%A0%B4+");
  QTreeWidget* list = window.resultList();
  ASSERT_EQ(list->topLevelItemCount(), 2);
  const QString origin = QString::fromStdString("http://" + site.Host());
  // Each result's href is rebuilt on the source's own host. The number from /txt/101.html becomes
  // /biquge_101/.
  EXPECT_EQ(Row(list, 0), QStringList({"1", "斗破苍穹", "天蚕土豆", origin + "/biquge_101/"}));
  EXPECT_EQ(Row(list, 1), QStringList({"2", "武动乾坤", "天蚕土豆", origin + "/biquge_102/"}));
  EXPECT_TRUE(program.presenter.shown.empty());

  // Enter in the source selector runs the same search, emptying the list first.
  site.ClearRequests();
  PressKey(window.sourceSelector(), Qt::Key_Enter);
  program.Settle();
  EXPECT_EQ(site.Requests().size(), 1u);
  // Still two rows, not four: the list is emptied before the rerun fills it.
  EXPECT_EQ(list->topLevelItemCount(), 2);
}

TEST(MainWindow, NothingToSearchForEmptiesTheListOnly) {
  LoopbackSite site;
  site.Serve("/modules/article/search.php", kSource2Page);
  TestProgram program(&site);
  gui::MainWindow window(*program.services);
  window.HidePlaceholder();
  windowtest::TypeText(window.searchBox(), "x");
  window.StartSearch();
  program.Settle();
  ASSERT_EQ(window.resultList()->topLevelItemCount(), 2);
  // Marks the last search as source 7 with no rows. The blank queries below must leave that 7
  // untouched, showing that no search started.
  window.ShowResults(7, {});
  // Blanks, including the ideographic space U+3000, count as no query, the same as an empty
  // string.
  const QString queries[] = {QString::fromUtf8("  \u3000 "), QString()};
  for (const QString& query : queries) {
    window.searchBox()->setText(query);
    window.searchButton()->click();
    EXPECT_EQ(window.resultList()->topLevelItemCount(), 0);
    EXPECT_EQ(window.sourceNumber(), 7);
  }
  window.ShowPlaceholder();  // the placeholder itself is no query either
  window.searchButton()->click();
  EXPECT_EQ(window.sourceNumber(), 7);
  // Only the first, real search ever reached the site.
  EXPECT_EQ(site.Requests().size(), 1u);
}

TEST(MainWindow, SearchMessagesGoThroughThePresenter) {
  TestProgram program;
  // sources[1] is source 2, the default choice. Port 1 refuses connections, so the search fails
  // and shows one message.
  program.hosts.sources[1] = "127.0.0.1:1";  // nothing answers there
  gui::MainWindow window(*program.services);
  window.HidePlaceholder();
  windowtest::TypeText(window.searchBox(), "x");
  window.StartSearch();
  program.Settle();
  ASSERT_EQ(program.presenter.shown.size(), 1u);
  EXPECT_EQ(program.presenter.shown[0].text, "搜索不到！");
  EXPECT_EQ(program.presenter.shown[0].Caption(), "信息：");
}

// A source whose host is not set yet says so, and how to set it, instead
// of searching.
TEST(MainWindow, ASourceWithoutAHostSaysHowToSetIt) {
  LoopbackSite site;
  site.Serve("/modules/article/search.php", kSource2Page);
  TestProgram program(&site);
  // A source still set to its default host counts as having no host. The window then gives the
  // instructions instead of sending a request.
  program.hosts.sources[6] = sources::FindSource(7)->defaultHost;
  gui::MainWindow window(*program.services);
  window.HidePlaceholder();
  windowtest::TypeText(window.searchBox(), "x");
  window.sourceSelector()->setCurrentIndex(6);
  window.StartSearch();
  program.Settle();
  EXPECT_EQ(window.resultList()->topLevelItemCount(), 0);
  EXPECT_TRUE(site.Requests().empty());
  ASSERT_EQ(program.presenter.shown.size(), 1u);
  EXPECT_EQ(program.presenter.shown[0],
            (common::Message{"书源七还没有设置主机！请在 data.ini 的 [主机] 中写入 书源七=主机名，"
                             "或运行 tovi-cli hosts set 7 主机名。",
                             "系统提示", common::MessageIcon::kInformation}));

  // Once set, the same search goes to the site.
  program.hosts.sources[6] = site.Host();
  window.StartSearch();
  program.Settle();
  EXPECT_EQ(site.Requests().size(), 1u);
}

// A search whose page takes a while to come.
struct SlowSearch {
  // Serves the search page 400 ms late, shows the window, picks the source (number − 1 as index)
  // and types "x" into a cleared box. The member order site, program, window lets each one be
  // built from the one before.
  explicit SlowSearch(LoopbackSite::Scheme scheme, std::string body, int source)
      : site(scheme), program(&site), window(*program.services) {
    testsupport::Route slow;
    slow.body = std::move(body);
    slow.delay = std::chrono::milliseconds(400);
    site.Serve("/modules/article/search.php", slow);
    window.show();
    window.sourceSelector()->setCurrentIndex(source - 1);
    window.HidePlaceholder();
    windowtest::TypeText(window.searchBox(), "x");
  }
  LoopbackSite site;
  TestProgram program;
  gui::MainWindow window;
};

// Closing in the middle of a search closes at once; what the search brings
// afterwards is not shown.
TEST(MainWindow, ACloseDuringASearchDropsItsAnswer) {
  // close() returns while the request is still pending. Settling then lets the answer arrive, and
  // it must leave no rows and no message.
  SlowSearch scene(LoopbackSite::Scheme::kHttp, "<html>nothing</html>", 2);
  scene.window.StartSearch();
  scene.window.close();
  EXPECT_FALSE(scene.window.isVisible());
  scene.program.Settle();
  EXPECT_EQ(scene.site.Requests().size(), 1u);
  EXPECT_TRUE(scene.program.presenter.shown.empty());
  EXPECT_EQ(scene.window.resultList()->topLevelItemCount(), 0);
}

// A search started while one runs replaces it, whichever answers first.
TEST(MainWindow, ASecondSearchReplacesTheFirst) {
  // The first search goes to slow source 2. The second, on source 7 with no host, ends at once
  // with its message. Once settled, the late source-2 answer must not bring back its two rows or
  // source number.
  SlowSearch scene(LoopbackSite::Scheme::kHttp, kSource2Page, 2);
  scene.window.StartSearch();
  // Source 7 without a host of its own answers at once, before the first.
  scene.program.hosts.sources[6] = sources::FindSource(7)->defaultHost;
  scene.window.sourceSelector()->setCurrentIndex(6);
  scene.window.StartSearch();
  scene.program.Settle();
  EXPECT_EQ(scene.window.sourceNumber(), 7);
  EXPECT_EQ(scene.window.resultList()->topLevelItemCount(), 0);
  ASSERT_EQ(scene.program.presenter.shown.size(), 1u);
  EXPECT_TRUE(scene.program.presenter.shown[0].text.starts_with("书源七还没有设置主机！"));
}

// While source 8 searches the window answers the user: typing goes into the
// search box and Enter starts the next search, whose rows are the ones
// shown. Other sources hold the input until their answer is there.
TEST(MainWindow, SourceEightsWindowAnswersDuringItsSearch) {
  SlowSearch scene(LoopbackSite::Scheme::kHttps,
                   testsupport::ReadFixture("search/source8_results.html"), 8);
  scene.window.StartSearch();
  // During source 8's search, typing still edits the box ("x" becomes "xy"), and Return starts a
  // second search at once.
  QTest::keyClick(scene.window.searchBox(), Qt::Key_Y);
  EXPECT_EQ(scene.window.searchBox()->text(), "xy");
  QTest::keyClick(scene.window.searchBox(), Qt::Key_Return);
  scene.program.Settle();
  std::vector<std::string> targets;
  for (const auto& request : scene.site.Requests()) targets.push_back(request.target);
  std::ranges::sort(targets);  // the two run at once, either may arrive first
  // Both queries reach the site, percent-encoded down to plain letters, with a fixed submit field
  // that the other sources' queries lack.
  EXPECT_EQ(targets, (std::vector<std::string>{
                         "/modules/article/search.php?searchkey=%78%79&submit=%CB%D1%CB%F7",
                         "/modules/article/search.php?searchkey=%78&submit=%CB%D1%CB%F7"}));
  EXPECT_GT(scene.window.resultList()->topLevelItemCount(), 0);
  const int rows = scene.window.resultList()->topLevelItemCount();
  // Row numbers run 1…n from a single search. A last number equal to the row count means the two
  // searches' rows were not appended together.
  EXPECT_EQ(scene.window.resultList()->topLevelItem(rows - 1)->text(0),
            QString::number(rows));  // one search's rows, not two

  // Source 2 ignores input while it searches. The key and Return are lost: the box keeps "x",
  // there is one request, and the first answer's two rows show.
  SlowSearch held(LoopbackSite::Scheme::kHttp, kSource2Page, 2);
  held.window.StartSearch();
  QTest::keyClick(held.window.searchBox(), Qt::Key_Y);
  QTest::keyClick(held.window.searchBox(), Qt::Key_Return);
  held.program.Settle();
  EXPECT_EQ(held.window.searchBox()->text(), "x");
  EXPECT_EQ(held.site.Requests().size(), 1u);
  EXPECT_EQ(held.window.resultList()->topLevelItemCount(), 2);
}

// "全部书源", after the ten sources, searches them all at once: each row
// shows its source and is acted on as a row of that source.
TEST(MainWindow, AllSourcesAtOnce) {
  testsupport::SearchSites sites("星河");
  TestProgram program;
  program.hosts = sites.hosts();
  // sources[6] is source 7. It is left without a host, so it finds no rows and must produce the
  // one message checked below.
  program.hosts.sources[6] = sources::FindSource(7)->defaultHost;  // no host of its own
  gui::MainWindow window(*program.services);
  ASSERT_EQ(window.sourceSelector()->count(), 11);
  EXPECT_EQ(window.sourceSelector()->itemText(10), QString::fromUtf8("全部书源"));
  window.sourceSelector()->setCurrentIndex(10);
  window.HidePlaceholder();
  windowtest::TypeText(window.searchBox(), QString::fromUtf8("星河"));
  window.StartSearch();
  program.Settle();
  // Source number 0 stands for the all-sources choice, index 10.
  EXPECT_EQ(window.sourceNumber(), 0);

  // Rows from every source that found the book, in source order.
  QTreeWidget* list = window.resultList();
  std::vector<int> order;
  for (int i = 0; i < list->topLevelItemCount(); ++i) {
    const QString number = list->topLevelItem(i)->text(0);
    // Each row stores its source number under Qt::UserRole. Column 0 shows that source's name,
    // then "·", then the number.
    const int source = list->topLevelItem(i)->data(0, Qt::UserRole).toInt();
    ASSERT_TRUE(sources::FindSource(source)) << i;
    EXPECT_TRUE(number.startsWith(QString::fromUtf8(sources::FindSource(source)->name) + "·"))
        << number.toStdString();
    // Notes a source only when it differs from the previous row's. The list ends in ascending
    // order without repeats only if each source's rows stay together, in source order.
    if (order.empty() || order.back() != source) order.push_back(source);
  }
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4, 5, 6, 8, 9, 10}));
  // What source 7 said, in one message that names it.
  ASSERT_EQ(program.presenter.shown.size(), 1u);
  // Source 7's own text, prefixed with its name, so a user can tell which source failed in a
  // combined search.
  EXPECT_TRUE(program.presenter.shown[0].text.starts_with("书源七：书源七还没有设置主机！"))
      << program.presenter.shown[0].text;

  // "查看章节" on a source-5 row asks source 5's site for the book.
  for (int i = 0; i < list->topLevelItemCount(); ++i) {
    if (list->topLevelItem(i)->data(0, Qt::UserRole).toInt() != 5) continue;
    list->setCurrentItem(list->topLevelItem(i));
    break;
  }
  const std::string link = list->currentItem()->text(3).toStdString();
  sites.site(5).ClearRequests();
  window.ShowChapters();
  program.Settle();
  ASSERT_FALSE(sites.site(5).Requests().empty());
  // The chapter request goes to the site of the row's own source (5), at the path of the row's
  // link, not to the source in the selector.
  EXPECT_EQ(sites.site(5).Requests()[0].target, web::UrlPath(link));
}

TEST(MainWindow, ContextMenuItems) {
  LoopbackSite site;
  site.Serve("/modules/article/search.php", kSource2Page);
  TestProgram program(&site);
  gui::MainWindow window(*program.services);
  QSignalSpy chapters(&window, &gui::MainWindow::chapterWindowOpened);
  auto& shown = program.presenter.shown;

  // No row selected.
  QApplication::clipboard()->setText("old");
  window.CopyLink();
  EXPECT_EQ(QApplication::clipboard()->text(), "");
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0], (common::Message{"链接复制成功，可在浏览器中打开！", "系统提示",
                                       common::MessageIcon::kInformation}));
  window.ShowChapters();
  program.Settle();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[1], (common::Message{"章节不存在！", "系统提示", common::MessageIcon::kError}));
  EXPECT_EQ(chapters.count(), 0);

  window.HidePlaceholder();
  windowtest::TypeText(window.searchBox(), "x");
  window.StartSearch();
  program.Settle();
  // Row 1 is the second result, so name, author and link can be checked against kSource2Page's
  // second book.
  window.resultList()->setCurrentItem(window.resultList()->topLevelItem(1));
  const QString link = window.resultList()->topLevelItem(1)->text(3);
  window.CopyLink();
  EXPECT_EQ(QApplication::clipboard()->text(), link);
  window.ShowChapters();
  program.Settle();
  EXPECT_EQ(chapters.count(), 1);
  EXPECT_EQ(window.selectedBook().link, link.toStdString());
  EXPECT_EQ(window.selectedBook().name, "武动乾坤");
  EXPECT_EQ(window.selectedBook().author, "天蚕土豆");

  // The menu opens from a right click in the list, on the row under the
  // mouse; a click below the rows leaves none chosen.
  QTreeWidget* list = window.resultList();
  const QRect first = list->visualItemRect(list->topLevelItem(0));
  // Emitting the signal with a viewport point stands in for a right click. The row under the point
  // becomes the selection before the menu shows.
  emit list->customContextMenuRequested(first.center());
  EXPECT_TRUE(window.contextMenu()->isVisible());
  EXPECT_EQ(list->selectedItems(), QList<QTreeWidgetItem*>{list->topLevelItem(0)});
  window.contextMenu()->hide();
  // Five pixels above the viewport's bottom lies below the two rows, so nothing is selected.
  // Chapters then report that none exist.
  emit list->customContextMenuRequested(QPoint(10, list->viewport()->height() - 5));
  EXPECT_TRUE(list->selectedItems().isEmpty());
  window.contextMenu()->hide();
  shown.clear();
  window.ShowChapters();
  program.Settle();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].text, "章节不存在！");
}

}  // namespace

namespace {

// Message boxes and the folder dialog speak the program's language.
TEST(QtTexts, StandardButtonsReadInChinese) {
  // Installs Chinese texts for Qt's own dialogs on the running application. It must return true
  // before any box below is built.
  ASSERT_TRUE(gui::UseChineseQtTexts(*QCoreApplication::instance()));
  QMessageBox box(QMessageBox::Question, "系统提示", "下载完毕，是否整合全部章节！",
                  QMessageBox::Yes | QMessageBox::No);
  // With their keys, as the desktop writes them: 是(Y), 否(N).
  EXPECT_EQ(box.button(QMessageBox::Yes)->text().remove('&'), QString::fromUtf8("是(Y)"));
  // remove('&') drops the mnemonic marker, leaving the key letter in brackets as the label shows
  // it.
  EXPECT_EQ(box.button(QMessageBox::No)->text().remove('&'), QString::fromUtf8("否(N)"));
  QMessageBox ok(QMessageBox::Information, "系统提示", "已下载此章节！", QMessageBox::Ok);
  // Ok and Cancel carry no key letter in their Chinese texts.
  EXPECT_EQ(ok.button(QMessageBox::Ok)->text(), QString::fromUtf8("确定"));
  QMessageBox cancel(QMessageBox::Information, "", "", QMessageBox::Cancel);
  EXPECT_EQ(cancel.button(QMessageBox::Cancel)->text(), QString::fromUtf8("取消"));
}

}  // namespace
