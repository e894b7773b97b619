// The reader, opened from a chapter window's menu as a user would, on a
// source-1 book served by a loopback site.

#include "gui/reader_window.h"

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSlider>
#include <QTimer>
#include <QTreeWidget>
#include <atomic>

#include "gui/background_work.h"
#include "gui/chapter_window.h"
#include "gui/main_window.h"
#include "shelf/shelf.h"
#include "storage/file_io.h"
#include "text/charset.h"
#include "window_test_support.h"

namespace {

using testsupport::LoopbackSite;
using windowtest::TestProgram;

std::string ChapterPage(const std::string& text) {
  return "<div id=\"chaptercontent\" class=\"Readarea ReadAjax_content\">" + text +
         "\r\n\t\t<p class=\"readinline\">";
}

// A search window with a chapter window on a three-chapter book.
struct Scene {
  explicit Scene(const std::string& secondName = "第二章 远方")
      : program(&site), window(*program.services) {
    site.Serve("/book/1/",
               "<dl>\n<dd><a href =\"/book/1/1.html\">第一章 启程</a></dd>\n"
               "<dd><a href =\"/book/1/2.html\">" +
                   secondName +
                   "</a></dd>\n"
                   "<dd><a href =\"/book/1/3.html\">第三章 归途</a></dd>\n</dl>");
    site.Serve("/book/1/1.html", ChapterPage("少年&nbsp;离乡<br />走出山门。"));
    site.Serve("/book/1/2.html", ChapterPage("第二章的正文"));
    site.Serve("/book/1/3.html", ChapterPage("归途&nbsp;漫漫"));
    window.ShowResults(1, {{"1", "星河长歌", "南山客", site.Url("/book/1/")}});
    window.resultList()->setCurrentItem(window.resultList()->topLevelItem(0));
    window.ShowChapters();
    program.Settle();
    chapters = window.findChild<gui::ChapterWindow*>();
  }
  // Opens the reader on chapter row `row` through the chapter window's menu.
  gui::ReaderWindow* OpenReader(int row) {
    QSignalSpy opened(chapters.data(), &gui::ChapterWindow::readerOpened);
    chapters->chapterList()->setCurrentItem(chapters->chapterList()->topLevelItem(row));
    chapters->contextMenu()->actions()[0]->trigger();
    program.Settle();
    return opened.isEmpty() ? nullptr
                            : static_cast<gui::ReaderWindow*>(opened[0][0].value<QWidget*>());
  }
  std::vector<common::Message>& Shown() { return program.presenter.shown; }

  LoopbackSite site{LoopbackSite::Scheme::kHttps};
  TestProgram program;
  gui::MainWindow window;
  QPointer<gui::ChapterWindow> chapters;
};

const common::Message kWrongNumber{"请输入正确的章节数！", "系统提示", common::MessageIcon::kStop};

TEST(ReaderWindow, OpensOnTheSelectedChapterLaidOutAsDesigned) {
  Scene scene;
  ASSERT_TRUE(scene.chapters);
  QPointer<gui::ReaderWindow> reader = scene.OpenReader(0);
  ASSERT_TRUE(reader);
  EXPECT_TRUE(reader->isVisible());
  EXPECT_EQ(reader->frameGeometry().size(), QSize(770, 725));
  EXPECT_EQ(reader->windowTitle(), QString::fromUtf8("第一章 启程"));
  EXPECT_EQ(reader->countLabel()->text(), QString::fromUtf8("共3章"));
  EXPECT_EQ(reader->numberBox()->text(), "1");
  // Opened from the chapter window: "&nbsp;" shows as a space.
  EXPECT_EQ(reader->textBox()->toPlainText(), QString::fromUtf8("少年 离乡\n走出山门。"));
  EXPECT_EQ(reader->textBox()->geometry(), QRect(0, 0, 765, 600));
  EXPECT_TRUE(reader->textBox()->isReadOnly());
  EXPECT_EQ(reader->textBox()->font().pointSize(), 20);
  EXPECT_EQ(reader->themeList()->currentText(), QString::fromUtf8("默认色"));
  EXPECT_EQ(reader->textBox()->palette().color(QPalette::Base), QColor(203, 169, 123));
  const std::pair<QPushButton*, const char*> buttons[] = {
      {reader->jumpButton(), "跳转"},     {reader->nextButton(), "下一章"},
      {reader->largerButton(), "+"},      {reader->smallerButton(), "-"},
      {reader->saveButton(), "下载本章"}, {reader->readButton(), "朗读"},
      {reader->pauseButton(), "暂停"},    {reader->stopButton(), "停止"}};
  for (const auto& [button, text] : buttons) EXPECT_EQ(button->text(), QString::fromUtf8(text));
  EXPECT_EQ(reader->jumpButton()->geometry(), QRect(240, 8, 56, 40));
  EXPECT_EQ(reader->rateSlider()->minimum(), 1);
  EXPECT_EQ(reader->rateSlider()->maximum(), 20);
  EXPECT_EQ(reader->rateSlider()->value(), 10);
  ASSERT_GT(reader->voiceList()->count(), 0);
  // Every Mandarin voice first; the list shows each name whole.
  EXPECT_TRUE(reader->voiceList()->itemText(0).contains("cmn"));
  EXPECT_TRUE(reader->voiceList()->itemText(1).contains("cmn"))
      << reader->voiceList()->itemText(1).toStdString();
  for (int i = 0; i < reader->voiceList()->count(); ++i) {
    EXPECT_GE(
        reader->voiceList()->view()->minimumWidth(),
        reader->voiceList()->fontMetrics().horizontalAdvance(reader->voiceList()->itemText(i)));
  }
  EXPECT_EQ(reader->voiceList()->toolTip(), reader->voiceList()->itemText(0));
  EXPECT_TRUE(scene.Shown().empty());
  windowtest::ExpectPlainLabels(reader);
  windowtest::ExpectPlainLabels(scene.chapters);

  // The last row.
  QPointer<gui::ReaderWindow> last = scene.OpenReader(2);
  ASSERT_TRUE(last);
  EXPECT_EQ(last->numberBox()->text(), "3");
  EXPECT_EQ(last->windowTitle(), QString::fromUtf8("第三章 归途"));
  last->close();
  reader->close();
}

TEST(ReaderWindow, JumpAndNextShowTheCharactersOfTheText) {
  Scene scene;
  QPointer<gui::ReaderWindow> reader = scene.OpenReader(1);
  ASSERT_TRUE(reader);
  reader->Next();
  scene.program.Settle();
  EXPECT_EQ(reader->numberBox()->text(), "3");
  EXPECT_EQ(reader->windowTitle(), QString::fromUtf8("第三章 归途"));
  // Reached by jump or next, source 1's text keeps its "&nbsp;": the
  // reader shows (and speaks) the space it stands for.
  EXPECT_EQ(reader->textBox()->toPlainText(), QString::fromUtf8("归途 漫漫"));

  // Past the last chapter: the number goes up, the chapter stays.
  reader->nextButton()->click();
  EXPECT_EQ(reader->numberBox()->text(), "4");
  EXPECT_EQ(reader->windowTitle(), QString::fromUtf8("第三章 归途"));
  ASSERT_EQ(scene.Shown().size(), 1u);
  EXPECT_EQ(scene.Shown()[0], kWrongNumber);

  for (const char* number : {"0", "", "-2"}) {
    reader->numberBox()->setText(number);
    reader->jumpButton()->click();
  }
  EXPECT_EQ(scene.Shown().size(), 4u);
  // The largest number the box takes: the next is no chapter either.
  reader->numberBox()->setText("2147483647");
  reader->nextButton()->click();
  EXPECT_EQ(reader->numberBox()->text(), "2147483648");
  ASSERT_EQ(scene.Shown().size(), 5u);
  EXPECT_EQ(scene.Shown()[4], kWrongNumber);
  scene.Shown().pop_back();
  reader->numberBox()->setText("1");
  reader->jumpButton()->click();
  scene.program.Settle();
  EXPECT_EQ(reader->textBox()->toPlainText(), QString::fromUtf8("少年 离乡\n走出山门。"));
  EXPECT_EQ(scene.Shown().size(), 4u);
  reader->close();
}

// A jump made while a chapter is on its way replaces it, whichever comes
// first; a reader closed meanwhile takes no text.
TEST(ReaderWindow, TheLatestJumpWinsAndAClosedReaderTakesNothing) {
  Scene scene;
  QPointer<gui::ReaderWindow> reader = scene.OpenReader(0);
  ASSERT_TRUE(reader);
  testsupport::Route slow;
  slow.body = ChapterPage("第二章的正文");
  slow.delay = std::chrono::milliseconds(500);
  scene.site.Serve("/book/1/2.html", slow);
  reader->numberBox()->setText("2");
  reader->Jump();
  reader->Next();  // chapter 3, there before chapter 2
  scene.program.Settle();
  EXPECT_EQ(reader->windowTitle(), QString::fromUtf8("第三章 归途"));
  EXPECT_EQ(reader->textBox()->toPlainText(), QString::fromUtf8("归途 漫漫"));

  reader->numberBox()->setText("2");
  reader->Jump();
  reader->close();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(reader);
  scene.program.Settle();
  EXPECT_TRUE(scene.Shown().empty());
}

// The text box's menu shows the chapter, and the next ones, in the other
// script, converted word by word; "原文" brings the site's text back.
TEST(ReaderWindow, ShowsTheChapterInEitherScript) {
  Scene scene;
  scene.site.Serve("/book/1/2.html", ChapterPage("他的头发在风中发展"));
  QPointer<gui::ReaderWindow> reader = scene.OpenReader(1);
  ASSERT_TRUE(reader);
  QMenu* scripts = reader->scriptMenu();
  ASSERT_EQ(scripts->actions().size(), 3);
  EXPECT_EQ(scripts->title(), QString::fromUtf8("简繁显示"));
  EXPECT_TRUE(scripts->actions()[0]->isChecked());  // 原文
  scripts->actions()[2]->trigger();                 // 繁体
  EXPECT_EQ(reader->textBox()->toPlainText(), QString::fromUtf8("他的頭髮在風中發展"));
  EXPECT_TRUE(scripts->actions()[2]->isChecked());
  reader->Next();
  scene.program.Settle();
  EXPECT_EQ(reader->textBox()->toPlainText(), QString::fromUtf8("歸途 漫漫"));
  scripts->actions()[0]->trigger();
  EXPECT_EQ(reader->textBox()->toPlainText(), QString::fromUtf8("归途 漫漫"));
  reader->close();
}

TEST(ReaderWindow, FontSizesAndThemes) {
  Scene scene;
  QPointer<gui::ReaderWindow> reader = scene.OpenReader(0);
  ASSERT_TRUE(reader);
  reader->largerButton()->click();
  EXPECT_EQ(reader->textBox()->font().pointSize(), 21);
  for (int i = 0; i < 25; ++i) reader->smallerButton()->click();
  // No limit: the size goes on down, the text shows at the smallest size.
  EXPECT_EQ(reader->fontPoints(), -4);
  EXPECT_EQ(reader->textBox()->font().pointSize(), 1);
  for (int i = 0; i < 6; ++i) reader->largerButton()->click();
  EXPECT_EQ(reader->textBox()->font().pointSize(), 2);

  const std::tuple<int, QColor, QColor> themes[] = {{1, QColor(204, 232, 207), QColor(0, 0, 0)},
                                                    {2, QColor(25, 25, 33), QColor(133, 133, 143)},
                                                    {0, QColor(203, 169, 123), QColor(0, 0, 0)}};
  for (const auto& [index, background, text] : themes) {
    reader->themeList()->setCurrentIndex(index);
    emit reader->themeList()->activated(index);
    EXPECT_EQ(reader->textBox()->palette().color(QPalette::Base), background);
    EXPECT_EQ(reader->textBox()->palette().color(QPalette::Text), text);
  }
  reader->close();
}

TEST(ReaderWindow, SavesTheChapterOnTheDesktopAndSaysWhenItCannot) {
  Scene scene("../../外面");  // chapter 2's name, from the page
  QPointer<gui::ReaderWindow> reader = scene.OpenReader(0);
  ASSERT_TRUE(reader);
  const std::string file =
      scene.program.dir.filePath("desktop/小说下载/【1】第一章 启程.txt").toStdString();
  reader->saveButton()->click();
  reader->saveButton()->click();  // the second save replaces the first
  EXPECT_EQ(storage::ReadFileBytes(file).value_or(""), text::ToGbk("少年 离乡\r\n走出山门。"));
  ASSERT_EQ(scene.Shown().size(), 2u);
  EXPECT_EQ(scene.Shown()[1],
            (common::Message{"已下载此章节！", "系统提示", common::MessageIcon::kInformation}));
  // A name from the page never leaves the folder.
  reader->numberBox()->setText("2");
  reader->jumpButton()->click();
  scene.program.Settle();
  reader->saveButton()->click();
  EXPECT_TRUE(QFile::exists(scene.program.dir.filePath("desktop/小说下载/【2】.._.._外面.txt")));

  // A folder that cannot be written: the message says so.
  QDir(scene.program.dir.filePath("desktop/小说下载")).removeRecursively();
  ASSERT_TRUE(storage::WriteFileAtomically(
      scene.program.dir.filePath("desktop/小说下载").toStdString(), "x"));
  reader->saveButton()->click();
  ASSERT_EQ(scene.Shown().size(), 4u);
  EXPECT_EQ(scene.Shown()[3].icon, common::MessageIcon::kError);
  EXPECT_TRUE(scene.Shown()[3].text.starts_with("无法保存此章节："));
  reader->close();
}

// A save while the next chapter is on its way, or with a number typed and
// not jumped to, is of the chapter in the box: its number, name and text.
TEST(ReaderWindow, SavesTheChapterShownWhileAnotherIsOnItsWay) {
  Scene scene;
  QPointer<gui::ReaderWindow> reader = scene.OpenReader(0);
  ASSERT_TRUE(reader);
  auto gate = std::make_shared<testsupport::Gate>();
  testsupport::Route held;
  held.body = ChapterPage("第二章的正文");
  held.gate = gate;
  scene.site.Serve("/book/1/2.html", held);
  const QString folder = scene.program.dir.filePath("desktop/小说下载/");
  const auto saved = [&](const char* name) {
    return storage::ReadFileBytes((folder + QString::fromUtf8(name)).toStdString());
  };

  reader->Next();
  ASSERT_EQ(reader->windowTitle(), QString::fromUtf8("第二章 远方"));
  reader->SaveChapter();
  EXPECT_EQ(saved("【1】第一章 启程.txt"), text::ToGbk("少年 离乡\r\n走出山门。"));
  EXPECT_FALSE(saved("【2】第二章 远方.txt"));

  gate->Open();
  scene.program.Settle();
  reader->numberBox()->setText("3");
  reader->SaveChapter();
  EXPECT_EQ(saved("【2】第二章 远方.txt"), text::ToGbk("第二章的正文"));
  EXPECT_FALSE(saved("【3】第二章 远方.txt"));
  ASSERT_EQ(scene.Shown().size(), 2u);
  EXPECT_EQ(scene.Shown()[1].icon, common::MessageIcon::kInformation);
  reader->close();
}

// Two books read at once, each reader on its own helper threads: the place
// of the book whose write was asked for first and ran last is kept all the
// same, as is the other's.
TEST(ReaderWindow, KeepsThePlaceOfEachOfTwoBooksReadAtOnce) {
  LoopbackSite site{LoopbackSite::Scheme::kHttps};
  std::string lines;
  for (int k = 1; k <= 200; ++k) lines += "第" + std::to_string(k) + "行，夜色沉沉。<br />";
  site.Serve("/a/1.html", ChapterPage(lines));
  site.Serve("/b/1.html", ChapterPage(lines));
  TestProgram program(&site);
  const std::string shelfPath = program.dir.filePath("library.db").toStdString();
  std::string error;
  std::optional<std::int64_t> ids[2];
  {
    const std::unique_ptr<shelf::Shelf> shelf = shelf::Shelf::Open(shelfPath, error);
    ASSERT_TRUE(shelf) << error;
    for (int k = 0; k < 2; ++k) {
      const std::string link = site.Url(k == 0 ? "/a/" : "/b/");
      ids[k] = shelf->RecordDownload({.source = 1,
                                      .link = link,
                                      .name = "书" + std::to_string(k),
                                      .author = "某人",
                                      .folder = program.downloads,
                                      .format = "txt",
                                      .book = "",
                                      .chapters = 1,
                                      .downloaded = 1,
                                      .at = 1765600000},
                                     error);
      ASSERT_TRUE(ids[k]) << error;
    }
  }
  gui::BackgroundWork work[2];
  QPointer<gui::ReaderWindow> readers[2];
  for (int k = 0; k < 2; ++k) {
    gui::ReaderWindow::ShelfBook book{
        .shelfPath = shelfPath,
        .id = *ids[k],
        .chapters = std::make_shared<const std::vector<sources::ChapterRow>>(
            std::vector<sources::ChapterRow>{
                {"1", "第一章", site.Url(k == 0 ? "/a/1.html" : "/b/1.html")}}),
    };
    readers[k] = new gui::ReaderWindow(
        {*program.pageFetcher, program.voice, program.presenter, program.services->desktopFolder,
         program.services->skinFolder, work[k], &program.rules},
        std::move(book), 0, sources::SourceId(1));
  }
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        return readers[0]->shownRow() == 0 && readers[1]->shownRow() == 0 && work[0].IsIdle() &&
               work[1].IsIdle();
      },
      20000));
  std::int64_t positions[2];
  for (int k = 0; k < 2; ++k) {
    QScrollBar* bar = readers[k]->textBox()->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 30);
    bar->setValue(10 + 10 * k);
    positions[k] = readers[k]->shownPosition();
    ASSERT_GT(positions[k], 0);
  }

  // Every helper thread of the first reader busy: its place, asked for
  // first, is written after the second reader's.
  testsupport::Gate busy;
  std::atomic<bool> never{false};
  for (int i = 0; i < 32; ++i) {
    work[0].Run<bool>(
        &work[0],
        [&] {
          busy.Wait(never);
          return true;
        },
        [](bool) {}, gui::BackgroundWork::Input::kAnswered);
  }
  readers[0]->close();
  readers[1]->close();
  ASSERT_TRUE(QTest::qWaitFor([&] { return work[1].IsIdle(); }, 20000));
  busy.Open();
  ASSERT_TRUE(QTest::qWaitFor([&] { return work[0].IsIdle(); }, 20000));

  const std::unique_ptr<shelf::Shelf> shelf = shelf::Shelf::Open(shelfPath, error);
  ASSERT_TRUE(shelf) << error;
  const std::optional<std::vector<shelf::ShelfBook>> books = shelf->Books(error);
  ASSERT_TRUE(books && books->size() == 2u) << error;
  for (int k = 0; k < 2; ++k) {
    EXPECT_EQ((*books)[k].read, (shelf::Reading{1, positions[k]})) << (*books)[k].name;
  }
}

TEST(ReaderWindow, OutlivesItsChapterWindowWithoutReachingIt) {
  Scene scene;
  QPointer<gui::ReaderWindow> reader = scene.OpenReader(0);
  ASSERT_TRUE(reader);
  scene.chapters->close();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  ASSERT_FALSE(scene.chapters);
  ASSERT_TRUE(reader);
  reader->numberBox()->setText("2");
  reader->jumpButton()->click();
  reader->nextButton()->click();
  ASSERT_EQ(scene.Shown().size(), 2u);
  EXPECT_EQ(scene.Shown()[1], kWrongNumber);
  EXPECT_EQ(reader->countLabel()->text(), QString::fromUtf8("共3章"));
  EXPECT_EQ(reader->windowTitle(), QString::fromUtf8("第一章 启程"));
  reader->close();
}

// Reading aloud with real synthesis: the spoken character is selected as
// the output plays; stop and closing end it.
TEST(ReaderWindow, ReadsAloudWithTheSpokenCharacterSelected) {
  Scene scene;
  QPointer<gui::ReaderWindow> reader = scene.OpenReader(0);
  ASSERT_TRUE(reader);
  std::vector<int> starts;
  QObject::connect(reader->textBox(), &QPlainTextEdit::selectionChanged, reader, [&] {
    const QTextCursor cursor = reader->textBox()->textCursor();
    if (cursor.hasSelection()) starts.push_back(cursor.selectionStart());
  });
  reader->rateSlider()->setValue(20);  // moved before: read aloud starts at rate 0 again
  reader->readButton()->click();
  // 少年 离乡\n走出山门。: every character in turn.
  EXPECT_EQ(starts, (std::vector<int>{0, 1, 3, 4, 6, 7, 8, 9}));
  EXPECT_EQ(reader->textBox()->textCursor().selectedText(), QString::fromUtf8("门"));
  EXPECT_EQ(scene.program.voice.Rate(), 0);

  // During speech the slider sets the rate and the voice list the voice;
  // pause holds the sound, then stop: the caption stays until the next read
  // aloud.
  {
    int turns = 0;
    bool heldWhilePaused = false;
    QTimer poke;
    QObject::connect(&poke, &QTimer::timeout, reader, [&] {
      ++turns;
      if (turns == 2) {
        reader->rateSlider()->setValue(15);
        EXPECT_EQ(scene.program.voice.Rate(), 5);
        reader->voiceList()->setCurrentIndex(1);
        emit reader->voiceList()->activated(1);
        EXPECT_EQ(scene.program.voice.VoiceDescription(),
                  reader->voiceList()->itemText(1).toStdString());
      }
      if (turns == 3) reader->pauseButton()->click();
      if (turns == 5)
        heldWhilePaused = scene.program.audio.suspended && scene.program.voice.Speaking();
      if (turns == 6) reader->stopButton()->click();
    });
    poke.start(10);
    reader->readButton()->click();
    EXPECT_TRUE(heldWhilePaused);
  }
  EXPECT_EQ(reader->pauseButton()->text(), QString::fromUtf8("继续"));
  EXPECT_FALSE(scene.program.voice.Speaking());

  // Closing the reader while it reads ends the speech.
  {
    int turns = 0;
    QTimer poke;
    QObject::connect(&poke, &QTimer::timeout, reader, [&] {
      if (++turns == 3) reader->close();
    });
    poke.start(10);
    reader->readButton()->click();
  }
  EXPECT_FALSE(scene.program.voice.Speaking());
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(reader);
}

}  // namespace
