// The chapter window and the book details window, driven from the search
// window as a user would.

#include <gtest/gtest.h>

#include <QBuffer>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTextEdit>
#include <QTimer>
#include <QTreeWidget>

#include "download/worker_pool.h"
#include "gui/book_info_window.h"
#include "gui/chapter_window.h"
#include "gui/main_window.h"
#include "storage/file_io.h"
#include "storage/ini_file.h"
#include "support/epub_files.h"
#include "text/charset.h"
#include "window_test_support.h"

namespace {

using testsupport::LoopbackSite;
using windowtest::TestProgram;

// Encodes a single-colour 60 by 80 picture in the given Qt image format, so the site can serve it
// as a cover. The cover label is later checked for that size.
std::string PictureBytes(const char* format) {
  QImage image(60, 80, QImage::Format_RGB32);
  image.fill(QColor(200, 120, 40));
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, format);
  return bytes.toStdString();
}

// A source-1 book page: chapters in <dd> lines, details in meta tags.
std::string BookPage(const std::string& coverLink) {
  // The cover link goes into og:image, and an empty link is passed where a test needs no cover.
  // Chapter links are site-relative, and the window is expected to show them resolved against the
  // site's URL.
  return "<html><head>\n"
         "<meta property=\"og:image\" content=\"" +
         coverLink +
         "\"/>\n"
         "<meta property=\"og:novel:author\" content=\"南山客\"/>\n"
         "<meta property=\"og:title\" content=\"星河长歌\"/>\n"
         "<meta property=\"og:novel:update_time\" content=\"2026-12-01 08:00\"/>\n"
         "<meta property=\"og:novel:status\" content=\"连载\"/>\n"
         "<meta property=\"og:novel:latest_chapter_name\" content=\"第三章 归途\"/>\n"
         "<meta property=\"og:description\" content=\"一段星河旅程。\"/>\n"
         "</head><body><dl>\n"
         "<dd><a href =\"/book/1/1.html\">第一章 启程</a></dd>\n"
         "<dd><a href =\"/book/1/2.html\">第二章 远方</a></dd>\n"
         "<dd><a href =\"/book/1/3.html\">第三章 归途</a></dd>\n"
         "</dl></body></html>";
}

// A search window whose result row 1 is the book at /book/1/ of `site`.
struct Scene {
  // Shows one result row for the given source, source 1 by default, and selects it as a click
  // would, so later actions act on that row. program is declared before window, so it is built
  // first and its services exist when the window takes them.
  explicit Scene(LoopbackSite& site, int source = 1) : program(&site), window(*program.services) {
    window.ShowResults(source, {{"1", "星河长歌", "南山客", site.Url("/book/1/")}});
    window.resultList()->setCurrentItem(window.resultList()->topLevelItem(0));
  }
  // "查看章节" on row 1, once its chapter list is there: the window.
  gui::ChapterWindow* OpenChapters() {
    // Settle lets the chapter fetch finish. findChild returns null when no chapter window was
    // made.
    window.ShowChapters();
    program.Settle();
    return window.findChild<gui::ChapterWindow*>();
  }
  TestProgram program;
  gui::MainWindow window;
};

TEST(ChapterWindow, OpensFilledWithTheBooksChapters) {
  LoopbackSite site(LoopbackSite::Scheme::kHttps);
  site.Serve("/book/1/", BookPage(""));
  Scene scene(site);
  // The signal carries the new window as its first argument, or null when none was made.
  QSignalSpy opened(&scene.window, &gui::MainWindow::chapterWindowOpened);
  scene.window.ShowChapters();
  scene.program.Settle();
  ASSERT_EQ(opened.count(), 1);
  // QPointer turns null if the window is deleted, so the checks below cannot touch a freed window.
  QPointer<gui::ChapterWindow> window =
      static_cast<gui::ChapterWindow*>(opened[0][0].value<QWidget*>());
  ASSERT_TRUE(window);
  EXPECT_TRUE(window->isVisible());
  // Outer sizes: the frame (the offscreen platform draws a thin one) included.
  EXPECT_EQ(window->frameGeometry().size(), QSize(468, 451));
  EXPECT_EQ(window->windowTitle(), QString::fromUtf8("Tovi小说下载器    By:Nadrel"));

  QTreeWidget* list = window->chapterList();
  // The link column is only 1 wide, so the links are kept in the list but barely visible.
  const int widths[] = {80, 380, 1};
  const char* headings[] = {"序号", "章节名", "章节链接"};
  for (int c = 0; c < 3; ++c) {
    EXPECT_EQ(list->columnWidth(c), widths[c]);
    EXPECT_EQ(list->headerItem()->text(c), QString::fromUtf8(headings[c]));
  }
  ASSERT_EQ(list->topLevelItemCount(), 3);
  EXPECT_EQ(list->topLevelItem(1)->text(0), "2");
  EXPECT_EQ(list->topLevelItem(1)->text(1), QString::fromUtf8("第二章 远方"));
  EXPECT_EQ(list->topLevelItem(1)->text(2), QString::fromStdString(site.Url("/book/1/2.html")));

  EXPECT_EQ(window->folderLabel()->text(),
            QString::fromStdString("下载路径：" + scene.program.downloads));
  // The thread choice starts at 15, out of six entries.
  EXPECT_EQ(window->threadSelector()->currentText(), "15");
  EXPECT_EQ(window->threadSelector()->count(), 6);
  EXPECT_EQ(window->progressLabel()->text(), QString::fromUtf8("暂无下载"));
  EXPECT_TRUE(window->downloadButton()->isEnabled());
  EXPECT_EQ(window->downloadButton()->text(), QString::fromUtf8("多线程下载"));
  // Context menu order: 在线阅读, a separator, then the format and script submenus.
  ASSERT_EQ(window->contextMenu()->actions().size(), 4);
  EXPECT_EQ(window->contextMenu()->actions()[0]->text(), QString::fromUtf8("在线阅读"));
  EXPECT_TRUE(window->contextMenu()->actions()[1]->isSeparator());
  EXPECT_EQ(window->contextMenu()->actions()[2]->menu(), window->formatMenu());
  EXPECT_EQ(window->formatMenu()->title(), QString::fromUtf8("书籍格式"));
  EXPECT_EQ(window->contextMenu()->actions()[3]->menu(), window->scriptMenu());
  EXPECT_EQ(window->scriptMenu()->title(), QString::fromUtf8("简繁转换"));
  // Opening the window shows no message box.
  EXPECT_TRUE(scene.program.presenter.shown.empty());
  EXPECT_EQ(scene.window.selectedBook().name, "星河长歌");
  window->close();
}

TEST(ChapterWindow, FailureMessagesAndSourceFoursGuard) {
  LoopbackSite site(LoopbackSite::Scheme::kHttps);
  // A page with no <dd> chapter lines, so the fetch finds no chapters.
  site.Serve("/book/1/", "<html>no chapters here</html>");
  {
    Scene scene(site);
    scene.window.ShowChapters();
    scene.program.Settle();
    ASSERT_EQ(scene.program.presenter.shown.size(), 1u);
    // Only one information box with this text and an empty title appears, and no window is checked
    // for.
    EXPECT_EQ(scene.program.presenter.shown[0],
              (common::Message{"拉取章节失败！", "", common::MessageIcon::kInformation}));
  }
  // For source 4 no chapter window is left: the signal still fires once, with null, and one 系统提示
  // box is shown.
  Scene scene(site, 4);
  QSignalSpy opened(&scene.window, &gui::MainWindow::chapterWindowOpened);
  scene.window.ShowChapters();
  scene.program.Settle();
  ASSERT_EQ(opened.count(), 1);
  EXPECT_EQ(opened[0][0].value<QWidget*>(), nullptr);  // no chapter window remains
  ASSERT_EQ(scene.program.presenter.shown.size(), 1u);
  EXPECT_EQ(scene.program.presenter.shown[0].title, "系统提示");
  EXPECT_EQ(scene.program.presenter.shown[0].icon, common::MessageIcon::kInformation);
}

TEST(ChapterWindow, ChangingTheFolderIsRemembered) {
  LoopbackSite site(LoopbackSite::Scheme::kHttps);
  site.Serve("/book/1/", BookPage(""));
  Scene scene(site);
  std::string offered;
  std::vector<std::string> titles;
  scene.program.services->chooseFolder = [&](QWidget*, const std::string& title,
                                             const std::string&) {
    titles.push_back(title);
    return offered;
  };
  auto* window = scene.OpenChapters();
  ASSERT_NE(window, nullptr);
  // The root before any choice, compared with what is kept in memory and in the settings file.
  const std::string before = scene.program.settings->DownloadRoot();

  offered = "";  // cancelled: nothing changes
  window->folderButton()->click();
  EXPECT_EQ(scene.program.settings->DownloadRoot(), before);
  EXPECT_EQ(
      storage::ReadIniValue(scene.program.settingsPath, config::kSettingsFormat, "下载", "路径"),
      before);

  offered = scene.program.dir.filePath("新书").toStdString();
  // Changes the thread choice so that the reopened window below shows the choice was not stored.
  window->threadSelector()->setCurrentIndex(5);
  window->folderButton()->click();
  EXPECT_EQ(titles, (std::vector<std::string>{"小说下载路径", "小说下载路径"}));
  // The label, the settings object and the settings file all take the chosen folder at once.
  EXPECT_EQ(window->folderLabel()->text(), QString::fromStdString("下载路径：" + offered));
  EXPECT_EQ(scene.program.settings->DownloadRoot(), offered);
  EXPECT_EQ(
      storage::ReadIniValue(scene.program.settingsPath, config::kSettingsFormat, "下载", "路径"),
      offered);
  window->close();
  // Processes pending deferred deletes, so the closed window is gone before the next findChild
  // looks for one.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

  // A new window starts with 15 threads again.
  auto* again = scene.OpenChapters();
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->threadSelector()->currentText(), "15");
  EXPECT_EQ(again->folderLabel()->text(), QString::fromStdString("下载路径：" + offered));
  again->close();
}

TEST(BookInfoWindow, ShowsTheDetailsAndCoverAndClosesOnItsBox) {
  LoopbackSite site(LoopbackSite::Scheme::kHttps);
  // The cover link is a full URL on the same site.
  site.Serve("/book/1/", BookPage(site.Url("/cover.png")));
  testsupport::Route png;
  png.body = PictureBytes("PNG");
  png.contentType = "image/png";
  site.Serve("/cover.png", png);
  Scene scene(site);
  scene.window.ShowDetails();
  scene.program.Settle();
  QPointer<gui::BookInfoWindow> info = scene.window.bookInfoWindow();
  ASSERT_TRUE(info);
  EXPECT_TRUE(info->isVisible());
  // The details window is frameless at a fixed 525 by 400.
  EXPECT_EQ(info->size(), QSize(525, 400));
  EXPECT_TRUE(info->windowFlags() & Qt::FramelessWindowHint);
  EXPECT_EQ(info->titleLabel()->text(), QString::fromUtf8("星河长歌"));
  EXPECT_EQ(info->authorLabel()->text(), QString::fromUtf8("南山客"));
  EXPECT_EQ(info->updatedLabel()->text(), "2026-12-01 08:00");
  EXPECT_EQ(info->statusLabel()->text(), QString::fromUtf8("连载"));
  EXPECT_EQ(info->latestLabel()->text(), QString::fromUtf8("第三章 归途"));
  windowtest::ExpectPlainLabels(info);
  EXPECT_EQ(info->descriptionBox()->toPlainText(), QString::fromUtf8("一段星河旅程。"));
  EXPECT_EQ(info->cover()->pixmap().size(), QSize(60, 80));
  // The cover label keeps a fixed place and size, whatever size the picture is.
  EXPECT_EQ(info->cover()->geometry(), QRect(8, 24, 140, 170));
  EXPECT_EQ(info->descriptionBox()->font().pointSize(), 14);

  // A second request fills the same window; a JPEG cover shows as well.
  testsupport::Route jpeg;
  jpeg.body = PictureBytes("JPEG");
  jpeg.contentType = "image/jpeg";
  site.Serve("/cover.png", jpeg);
  // Clearing the cover first shows that the second request loads it again.
  info->cover()->clear();
  scene.window.ShowDetails();
  scene.program.Settle();
  // The same window is filled again, not a new one.
  EXPECT_EQ(scene.window.bookInfoWindow(), info.data());
  EXPECT_FALSE(info->cover()->pixmap().isNull());

  // A press sent straight to the close box is enough to close and delete the frameless window.
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(info->closeBox(), &press);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(info);
}

TEST(BookInfoWindow, RefusedSourcesShowAMessageAndNoWindow) {
  LoopbackSite site;
  site.Serve("/book/1/", BookPage(""));
  // Sources 2 and 6 are refused before any request, so the site log stays empty.
  for (int source : {2, 6}) {
    Scene scene(site, source);
    scene.window.ShowDetails();
    scene.program.Settle();
    EXPECT_EQ(scene.window.bookInfoWindow(), nullptr);
    ASSERT_EQ(scene.program.presenter.shown.size(), 1u);
    EXPECT_EQ(scene.program.presenter.shown[0],
              (common::Message{"暂不支持！", "系统提示", common::MessageIcon::kInformation}));
  }
  EXPECT_TRUE(site.Requests().empty());
}

}  // namespace

namespace {

// Source-1 chapter text sits between this div and the readinline paragraph. Each <br /> in it
// becomes a line break in the merged book.
std::string Chapter1Page(const std::string& text) {
  return "<div id=\"chaptercontent\" class=\"Readarea ReadAjax_content\">" + text +
         "\r\n\t\t<p class=\"readinline\">";
}

TEST(ChapterWindowDownload, DownloadsAsksMergesAndOpensTheBook) {
  LoopbackSite site(LoopbackSite::Scheme::kHttps);
  site.Serve("/book/1/", BookPage(""));
  site.Serve("/book/1/1.html", Chapter1Page("甲<br />乙"));
  site.Serve("/book/1/2.html", Chapter1Page("丙"));
  site.Serve("/book/1/3.html", Chapter1Page("丁"));
  Scene scene(site);
  auto* window = scene.OpenChapters();
  ASSERT_NE(window, nullptr);
  // A search on another source since, with another row selected, does not
  // change what this window downloads or what its book is called.
  scene.window.ShowResults(7, {{"2", "别的书", "别人", "http://127.0.0.1:1/other/"}});
  scene.window.resultList()->setCurrentItem(scene.window.resultList()->topLevelItem(1));
  // The click disables the button and starts a one-second timer that watches for the download's
  // end.
  window->downloadButton()->click();
  EXPECT_FALSE(window->downloadButton()->isEnabled());
  EXPECT_TRUE(window->completionTimer()->isActive());
  EXPECT_EQ(window->completionTimer()->interval(), 1000);
  auto& shown = scene.program.presenter.shown;
  // Waits up to 20 s for the question asked at the end.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !shown.empty(); }, 20000));
  EXPECT_EQ(shown[0], (common::Message{"下载完毕，是否整合全部章节！", "系统提示",
                                       common::MessageIcon::kQuestion}));
  // The presenter answered Yes, so the merge runs.
  EXPECT_TRUE(scene.program.presenter.asked[0]);
  scene.program.Settle();  // the merge
  EXPECT_TRUE(window->downloadButton()->isEnabled());
  EXPECT_EQ(window->progressLabel()->text(), QString::fromUtf8("暂无下载"));
  EXPECT_FALSE(window->completionTimer()->isActive());

  // The book is named from the title, two spaces and the author, as they stood when the window
  // opened.
  const std::string book = scene.program.downloads + "/星河长歌  南山客.txt";
  EXPECT_EQ(scene.program.opened, std::vector<std::string>{book});
  // Chapters are joined as title, body lines and a blank line, with CRLF breaks, and stored as
  // GBK.
  EXPECT_EQ(
      storage::ReadFileBytes(book).value_or(""),
      text::ToGbk(
          "第一章 启程\r\n甲\r\n乙\r\n\r\n第二章 远方\r\n丙\r\n\r\n第三章 归途\r\n丁\r\n\r\n"));
  // After the merge only the book file is left in the folder.
  EXPECT_EQ(QDir(QString::fromStdString(scene.program.downloads)).entryList(QDir::Files),
            QStringList({"星河长歌  南山客.txt"}));
  window->close();
}

// With 格式=epub in the settings file, the merge writes an EPUB with the
// cover the book's details name, and that is the book shown: also when the
// window is closed while the merge waits for the cover.
TEST(ChapterWindowDownload, TheSettingsChooseAnEpubWithTheCover) {
  LoopbackSite site(LoopbackSite::Scheme::kHttps);
  site.Serve("/book/1/", BookPage(site.Url("/cover.png")));
  const std::string cover = PictureBytes("PNG");
  testsupport::Route heldCover;
  heldCover.body = cover;
  heldCover.contentType = "image/png";
  // The gate holds the cover's response until it is opened below.
  heldCover.gate = std::make_shared<testsupport::Gate>();  // until the window is closed
  site.Serve("/cover.png", heldCover);
  for (int k = 1; k <= 3; ++k) {
    site.Serve("/book/1/" + std::to_string(k) + ".html", Chapter1Page("第" + std::to_string(k)));
  }
  Scene scene(site);
  ASSERT_TRUE(storage::WriteIniValue(scene.program.settingsPath, config::kSettingsFormat, "下载",
                                     "格式", "epub"));
  QPointer<gui::ChapterWindow> window = scene.OpenChapters();
  ASSERT_TRUE(window);
  window->downloadButton()->click();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !scene.program.presenter.shown.empty(); }, 20000));
  // The question has been answered, and the merge is waiting on the held cover.
  EXPECT_TRUE(window->merging());
  EXPECT_FALSE(window->downloadButton()->isEnabled());  // until the merge is done
  window->close();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  // The window is deleted while the merge still waits.
  EXPECT_FALSE(window);
  heldCover.gate->Open();
  // Lets the cover through and lets the merge finish without the window.
  scene.program.Settle();

  const std::string book = scene.program.downloads + "/星河长歌  南山客.epub";
  EXPECT_EQ(scene.program.opened, std::vector<std::string>{book});
  EXPECT_EQ(testsupport::EpubContents(book),
            (std::vector<std::string>{"第一章 启程", "第二章 远方", "第三章 归途"}));
  // The cover's bytes go into the EPUB unchanged.
  EXPECT_EQ(testsupport::ReadZipByName(book)["EPUB/images/cover.png"], cover);
  EXPECT_EQ(QDir(QString::fromStdString(scene.program.downloads)).entryList(QDir::Files),
            QStringList({"星河长歌  南山客.epub"}));
}

// The menu's format is written to the settings file and used by the next
// download; a download that finds chapters an earlier run wrote says so.
TEST(ChapterWindowDownload, TheFormatMenuAndAResumedDownload) {
  LoopbackSite site(LoopbackSite::Scheme::kHttps);
  site.Serve("/book/1/", BookPage(""));
  site.Serve("/book/1/1.html", Chapter1Page("甲"));
  site.Serve("/book/1/2.html", Chapter1Page("乙"));
  testsupport::Route broken;
  // Chapter 3 answers 500, so the first run ends with one chapter missing.
  broken.status = 500;
  site.Serve("/book/1/3.html", broken);
  Scene scene(site);
  QPointer<gui::ChapterWindow> window = scene.OpenChapters();
  ASSERT_TRUE(window);

  QMenu* formats = window->formatMenu();
  // The menu marks its current entry when it is about to show, so the signal is sent by hand.
  emit formats->aboutToShow();
  ASSERT_EQ(formats->actions().size(), 2);
  EXPECT_TRUE(formats->actions()[0]->isChecked());  // TXT when the file says nothing
  // Choosing the second entry writes epub to the file at once.
  formats->actions()[1]->trigger();
  EXPECT_EQ(
      storage::ReadIniValue(scene.program.settingsPath, config::kSettingsFormat, "下载", "格式"),
      "epub");
  emit formats->aboutToShow();
  EXPECT_TRUE(formats->actions()[1]->isChecked());
  EXPECT_EQ(window->BookFormat(), download::BookFormat::kEpub);
  // 简繁转换 likewise: 繁体→简体 writes t2s, 不转换 an empty value.
  QMenu* scripts = window->scriptMenu();
  ASSERT_EQ(scripts->actions().size(), 3);
  // The third entry is 繁体→简体.
  scripts->actions()[2]->trigger();
  EXPECT_EQ(
      storage::ReadIniValue(scene.program.settingsPath, config::kSettingsFormat, "下载", "转换"),
      "t2s");
  emit scripts->aboutToShow();
  EXPECT_TRUE(scripts->actions()[2]->isChecked());
  // The first entry, 不转换, sets the script back to kAsWritten.
  scripts->actions()[0]->trigger();
  EXPECT_EQ(window->BookScript(), text::ChineseScript::kAsWritten);

  // Chapter 3 fails; "No" keeps chapters 1 and 2 for the next run.
  scene.program.presenter.answer = false;
  window->downloadButton()->click();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !scene.program.presenter.shown.empty(); }, 20000));
  scene.program.presenter.shown.clear();
  // Chapter 3 works for the second run.
  site.Serve("/book/1/3.html", Chapter1Page("丙"));
  scene.program.presenter.answer = true;
  // The user takes a while over the first box, until the download has
  // written its last chapter and longer than the window waits between its
  // looks at the download: the question at the end waits until it is
  // closed.
  const QDir downloads(QString::fromStdString(scene.program.downloads));
  scene.program.presenter.readUntil = [&] { return downloads.exists("【3】第三章 归途.txt"); };
  scene.program.presenter.readMs = 1500;
  window->downloadButton()->click();
  // The click returns only after the first box is closed, so the message is already recorded.
  ASSERT_FALSE(scene.program.presenter.shown.empty());
  // Two chapter files from the first run are found and one chapter is left to fetch.
  EXPECT_EQ(scene.program.presenter.shown[0],
            (common::Message{"已下载 2 章，继续下载其余 1 章", "系统提示",
                             common::MessageIcon::kInformation}));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !scene.program.opened.empty(); }, 20000));
  // No box was shown while another was still open.
  EXPECT_EQ(scene.program.presenter.overlapped, 0);
  // The epub chosen in the menu is used for the resumed run.
  EXPECT_TRUE(scene.program.opened[0].ends_with(".epub")) << scene.program.opened[0];
  EXPECT_EQ(testsupport::EpubContents(scene.program.opened[0]),
            (std::vector<std::string>{"第一章 启程", "第二章 远方", "第三章 归途"}));
}

TEST(ChapterWindowDownload, NoKeepsTheFilesAndClosingStopsTheDownload) {
  LoopbackSite site(LoopbackSite::Scheme::kHttps);
  site.Serve("/book/1/", BookPage(""));
  site.Serve("/book/1/1.html", Chapter1Page("甲"));
  site.Serve("/book/1/2.html", Chapter1Page("乙"));
  site.Serve("/book/1/3.html", Chapter1Page("丙"));
  Scene scene(site);
  scene.program.presenter.answer = false;  // No
  QPointer<gui::ChapterWindow> window = scene.OpenChapters();
  ASSERT_TRUE(window);
  // Five threads this time, from the selector's list.
  window->threadSelector()->setCurrentText("5");
  window->downloadButton()->click();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !scene.program.presenter.shown.empty(); }, 20000));
  const QDir downloads(QString::fromStdString(scene.program.downloads));
  EXPECT_EQ(downloads.entryList(QDir::Files).size(), 4);  // three chapters and the index
  EXPECT_TRUE(scene.program.opened.empty());              // no book file to show

  // Closing in the middle of a second download, chapter 3 still on its
  // way: no question, files stay.
  testsupport::Route held;
  held.body = Chapter1Page("丙");
  held.gate = std::make_shared<testsupport::Gate>();
  site.Serve("/book/1/3.html", held);
  scene.program.presenter.shown.clear();
  // Removes every file so the second run starts from nothing.
  for (const QString& f : downloads.entryList(QDir::Files)) QFile::remove(downloads.filePath(f));
  window->downloadButton()->click();
  // Waits until at least three files are written while chapter 3 is still held at its gate.
  ASSERT_TRUE(QTest::qWaitFor([&] { return downloads.entryList(QDir::Files).size() >= 3; }, 20000));
  window->close();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(window);
  EXPECT_TRUE(scene.program.presenter.shown.empty());
  // The index file is named after the book, with .ini.
  EXPECT_TRUE(downloads.exists("星河长歌  南山客.ini"));
  // Closing the window left the shared pool stopped.
  EXPECT_EQ(scene.program.pool.PoolState(), download::PoolState::kStopped);
}

}  // namespace
