// The hot list, opened from the search window's button as a user would.

#include "gui/hot_list_window.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTextEdit>
#include <QTreeWidget>

#include "gui/main_window.h"
#include "support/test_helpers.h"
#include "text/text_ops.h"
#include "web/url.h"
#include "window_test_support.h"

namespace {

using testsupport::LoopbackSite;
using windowtest::TestProgram;

// Paints a solid 90×120 image and encodes it as JPEG in memory, so the cover route serves real
// image bytes. A later test expects the shown pixmap to be exactly 90×120, the size painted here.
std::string Jpeg() {
  QImage image(90, 120, QImage::Format_RGB32);
  image.fill(QColor(40, 90, 200));
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "JPEG");
  return bytes.toStdString();
}

// The ranking service on one loopback site, the book sources on another.
struct Scene {
  // program is built from &sources, and window from program.services. This relies on the member
  // order below: hot and sources are declared first, then program, then window, so each exists
  // before the next one uses it. Each of the five ranking pages is served at its own path.
  Scene() : program(&sources), window(*program.services) {
    for (int p = 1; p <= 5; ++p) {
      hot.Serve("/rank/recom/datetype3/page" + std::to_string(p) + "/",
                Page("rank_page" + std::to_string(p) + ".html"));
    }
    // Every book's page is another book's, but for the one a test serves
    // under its own link: a book shown is the one whose link was fetched.
    hot.Serve("/book/*", text::ReplaceAll(Page("book.html"), "青云剑录", "别的书"));
    // Every cover path gets the same JPEG with an image content type, so any row's cover can be
    // decoded.
    testsupport::Route cover;
    cover.body = Jpeg();
    cover.contentType = "image/jpeg";
    hot.Serve("/cover/*", cover);
    // Points the program's hot-list host at this loopback site, so the window's ranking, book and
    // cover requests all reach it.
    program.hosts.hotList = hot.Host();
  }
  // The fixtures name hot.invalid. Swapping in the loopback host makes every link inside a page
  // lead back to this site.
  std::string Page(const std::string& fixture) const {
    return text::ReplaceAll(testsupport::ReadFixture("hot/" + fixture), "hot.invalid", hot.Host());
  }
  // Opens the hot list the way a user does: click the search window's button, then settle. It
  // returns whatever window the main window holds, so calling it again shows whether the window is
  // reused.
  gui::HotListWindow* Open() {
    window.hotListButton()->click();
    program.Settle();
    return window.hotListWindow();
  }

  // The ranking site runs over HTTPS. The book-source site keeps LoopbackSite's default scheme.
  LoopbackSite hot{LoopbackSite::Scheme::kHttps};
  LoopbackSite sources;
  TestProgram program;
  gui::MainWindow window;
};

TEST(HotListWindow, ListsTheRankingLaidOutAsDesigned) {
  Scene scene;
  QPointer<gui::HotListWindow> hot = scene.Open();
  ASSERT_TRUE(hot);
  EXPECT_TRUE(hot->isVisible());
  EXPECT_EQ(hot->frameGeometry().size(), QSize(750, 415));
  EXPECT_EQ(hot->windowTitle(), QString::fromUtf8("Tovi小说下载器    By:Nadrel"));
  QTreeWidget* list = hot->rankingList();
  EXPECT_EQ(list->geometry(), QRect(0, 0, 390, 240));
  const char* headings[] = {"序", "书名", "类型", "链接"};
  // The link column is one pixel wide. It is still there for the code to read (tests take text(3)
  // from it), but it is all but hidden.
  const int widths[] = {35, 180, 160, 1};
  for (int c = 0; c < 4; ++c) {
    EXPECT_EQ(list->headerItem()->text(c), QString::fromUtf8(headings[c]));
    EXPECT_EQ(list->columnWidth(c), widths[c]);
  }
  // Five pages give fifteen rows. The failing-page test below gets twelve when page 3 is empty, so
  // each page adds three.
  ASSERT_EQ(list->topLevelItemCount(), 15);
  EXPECT_EQ(list->topLevelItem(5)->text(0), "6");
  EXPECT_EQ(list->topLevelItem(5)->text(1), QString::fromUtf8("烟雨行"));
  EXPECT_EQ(list->topLevelItem(5)->text(2), QString::fromUtf8("武侠·传统武侠"));
  EXPECT_EQ(hot->cover()->geometry(), QRect(390, 0, 180, 240));
  EXPECT_EQ(hot->bookLabel()->geometry(), QRect(570, 0, 180, 135));
  EXPECT_EQ(hot->sourceLabel()->text(), QString::fromUtf8("榜单来源\n起点网-热门榜\nBy:Nadrel"));
  EXPECT_EQ(hot->searchLabel()->text(), QString::fromUtf8("点此搜索此书"));
  EXPECT_EQ(hot->searchLabel()->geometry(), QRect(570, 200, 180, 40));
  EXPECT_EQ(hot->introductionBox()->geometry(), QRect(0, 240, 750, 150));
  EXPECT_EQ(hot->introductionBox()->font().pointSize(), 16);
  EXPECT_TRUE(hot->introductionBox()->isReadOnly());
  // When every ranking page loads, no message reaches the presenter.
  EXPECT_TRUE(scene.program.presenter.shown.empty());

  // A second press brings the open one forward.
  EXPECT_EQ(scene.Open(), hot.data());
  hot->close();
}

TEST(HotListWindow, AChosenBookAndTheSearchHandOff) {
  Scene scene;
  scene.sources.Serve("/modules/article/search.php",
                      "<td class=\"odd\"><a href=\"http://x/txt/1.html\">青云剑录</a></td>\n"
                      "<td class=\"odd\">风起时</td>\n");
  QPointer<gui::HotListWindow> hot = scene.Open();
  ASSERT_TRUE(hot);
  QTreeWidget* list = hot->rankingList();
  QTreeWidgetItem* chosen = list->topLevelItem(1);
  scene.hot.Serve(web::UrlPath(chosen->text(3).toStdString()), scene.Page("book.html"));
  // A real click on the row's centre inside the viewport, so the list's own click handling picks
  // the book, not setCurrentItem.
  QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier,
                    list->visualItemRect(chosen).center());
  scene.program.Settle();
  EXPECT_EQ(list->currentItem(), chosen);
  EXPECT_EQ(hot->bookLabel()->text(),
            QString::fromUtf8("书名：《青云剑录》\n状态：连载\n作者：南山客"));
  EXPECT_EQ(hot->introductionBox()->toPlainText(),
            QString::fromUtf8("书籍简介：\n少年离乡，\n随星河远行。\n一段长歌，由此开始。"));
  EXPECT_EQ(hot->cover()->pixmap().size(), QSize(90, 120));
  // The cover request is the last one made, so the cover is fetched after the book page that names
  // it.
  EXPECT_EQ(scene.hot.LastRequest().target, "/cover/1001.jpg");

  // Searched on the source chosen in the search window, the hot list open.
  scene.window.sourceSelector()->setCurrentIndex(1);
  // The search label is a QLabel, not a button, so a press is sent straight to it; no release
  // follows.
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(10, 10), QPointF(10, 10), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(hot->searchLabel(), &press);
  scene.program.Settle();
  EXPECT_EQ(scene.window.searchBox()->text(), QString::fromUtf8("青云剑录"));
  EXPECT_EQ(scene.window.sourceNumber(), 2);
  ASSERT_EQ(scene.window.resultList()->topLevelItemCount(), 1);
  EXPECT_EQ(scene.sources.LastRequest().target,
            "/modules/article/search.php?searchkey=%E9%9D%92%E4%BA%91%E5%89%91%E5%BD%95");
  EXPECT_TRUE(hot->isVisible());
  hot->close();
}

// Text from the site shows as written, markup and entities included, on
// its own lines; so does every label of the program's windows.
TEST(HotListWindow, SiteTextShowsAsWritten) {
  Scene scene;
  QPointer<gui::HotListWindow> hot = scene.Open();
  ASSERT_TRUE(hot);
  QTreeWidget* list = hot->rankingList();
  // Row 0's link serves a status span that holds HTML tags and an entity.
  scene.hot.Serve(web::UrlPath(list->topLevelItem(0)->text(3).toStdString()),
                  text::ReplaceAll(scene.Page("book.html"), "<span class=\"blue\">连载</span>",
                                   "<span class=\"blue\"><b>青云</b>剑录&amp;续</span>"));
  list->setCurrentItem(list->topLevelItem(0));
  hot->ShowCurrentBook();
  scene.program.Settle();
  const QStringList lines = hot->bookLabel()->text().split('\n');
  ASSERT_EQ(lines.size(), 3);
  // The tags and &amp; come through as literal characters, not as rich text or a decoded
  // ampersand.
  EXPECT_EQ(lines[1], QString::fromUtf8("状态：<b>青云</b>剑录&amp;续"));
  windowtest::ExpectPlainLabels(hot);
  windowtest::ExpectPlainLabels(&scene.window);
}

// A click on another book while one loads shows the book clicked last; a
// hot list closed meanwhile takes nothing.
TEST(HotListWindow, TheLastBookClickedWinsAndClosingDropsIt) {
  Scene scene;
  QPointer<gui::HotListWindow> hot = scene.Open();
  ASSERT_TRUE(hot);
  QTreeWidget* list = hot->rankingList();
  testsupport::Route slow;
  slow.body = text::ReplaceAll(scene.Page("book.html"), "少年离乡", "旧的一页");
  slow.delay = std::chrono::milliseconds(500);
  scene.hot.Serve(web::UrlPath(list->topLevelItem(1)->text(3).toStdString()), slow);
  list->setCurrentItem(list->topLevelItem(1));
  hot->ShowCurrentBook();
  list->setCurrentItem(list->topLevelItem(2));
  hot->ShowCurrentBook();
  scene.program.Settle();
  EXPECT_TRUE(hot->bookLabel()->text().startsWith(
      QString::fromUtf8("书名：《") + list->topLevelItem(2)->text(1) + QString::fromUtf8("》")));
  // The introduction still has 少年离乡 and not 旧的一页, so row 1's late answer never replaced row 2's.
  EXPECT_TRUE(hot->introductionBox()->toPlainText().contains(QString::fromUtf8("少年离乡")));

  list->setCurrentItem(list->topLevelItem(1));
  hot->ShowCurrentBook();
  hot->close();
  // Runs pending deleteLater calls now. The QPointer reads null only if closing deleted the
  // window.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(hot);
  // Settling lets row 1's slow page arrive after the window is gone. Nothing may be shown for it.
  scene.program.Settle();
  EXPECT_TRUE(scene.program.presenter.shown.empty());
}

TEST(HotListWindow, FailingPagesShowTheirMessages) {
  Scene scene;
  // Page 3 becomes an empty page. The other four pages still fill twelve rows, and a single stop
  // message reports the failure.
  scene.hot.Serve("/rank/recom/datetype3/page3/", "<html></html>");
  QPointer<gui::HotListWindow> hot = scene.Open();
  ASSERT_TRUE(hot);
  EXPECT_EQ(hot->rankingList()->topLevelItemCount(), 12);
  ASSERT_EQ(scene.program.presenter.shown.size(), 1u);
  EXPECT_EQ(scene.program.presenter.shown[0],
            (common::Message{"数据获取失败!", "", common::MessageIcon::kStop}));
  hot->close();
}

}  // namespace
