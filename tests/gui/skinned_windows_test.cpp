// The windows under a real skin: the kit written to a skin folder and loaded
// from there, as the program does. A program of its own: once attached, a
// skin stays for the life of the process.

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QImage>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <cstdio>
#include <cstdlib>

#include "gui/chapter_window.h"
#include "gui/hot_list_window.h"
#include "gui/main_window.h"
#include "gui/reader_window.h"
#include "gui/skin_loader.h"
#include "skinkit/skin_format.h"
#include "window_test_support.h"

namespace {

using testsupport::LoopbackSite;
using windowtest::TestProgram;

// The colour a skin gives a window's background.
QColor WindowColourOf(int skin) {
  const auto parsed = skinkit::ParseSkin(gui::CarriedSkin(skin));
  for (const skinkit::PaletteEntry& e : parsed->palette) {
    if (e.role != QPalette::Window) continue;
    for (const skinkit::Variable& v : parsed->variables) {
      if (v.name == e.variable) return QColor(v.colour.r, v.colour.g, v.colour.b);
    }
  }
  return {};
}

// The colour drawn at the lower right of `widget`, where no text is.
QColor EmptyCornerOf(QWidget* widget) {
  const QImage image = widget->grab().toImage();
  return image.pixelColor(image.width() - 12, image.height() - 12);
}

// The one skin folder of this process, as a program has one: a kit loaded
// from a second folder would be a second kit skinning the same windows.
std::string SkinFolder() {
  static QTemporaryDir folder(QDir::temp().filePath("skin-folder-XXXXXX"));
  return folder.path().toStdString() + "/";
}

// A search window with a source-1 book of two chapters listed.
struct Scene {
  Scene() : program(&site), window(*program.services) {
    program.services->skinFolder = SkinFolder();
    site.Serve("/book/1/",
               "<dl>\n<dd><a href =\"/book/1/1.html\">第一章 启程</a></dd>\n"
               "<dd><a href =\"/book/1/2.html\">第二章 远方</a></dd>\n</dl>");
    site.Serve("/book/1/1.html",
               "<div id=\"chaptercontent\" class=\"Readarea ReadAjax_content\">"
               "少年离乡\r\n\t\t<p class=\"readinline\">");
    window.ShowResults(1, {{"1", "星河长歌", "南山客", site.Url("/book/1/")}});
    window.resultList()->setCurrentItem(window.resultList()->topLevelItem(0));
  }
  // The reader on chapter 1, opened from the chapter window's menu.
  gui::ReaderWindow* OpenReader() {
    window.ShowChapters();
    program.Settle();
    chapters = window.findChild<gui::ChapterWindow*>();
    if (!chapters) return nullptr;
    QSignalSpy opened(chapters.data(), &gui::ChapterWindow::readerOpened);
    chapters->chapterList()->setCurrentItem(chapters->chapterList()->topLevelItem(0));
    chapters->contextMenu()->actions()[0]->trigger();
    program.Settle();
    return opened.isEmpty() ? nullptr
                            : static_cast<gui::ReaderWindow*>(opened[0][0].value<QWidget*>());
  }

  LoopbackSite site{LoopbackSite::Scheme::kHttps};
  TestProgram program;
  gui::MainWindow window;
  QPointer<gui::ChapterWindow> chapters;
};

// Under Dogmax (the default) and 中国风 the reader's three themes show, its
// number box keeps dark text on a light box, and the other windows keep
// the skin.
TEST(SkinnedWindows, TheReadersThemesShowUnderTheSkins) {
  const std::pair<int, QColor> themes[] = {
      {1, QColor(204, 232, 207)}, {2, QColor(25, 25, 33)}, {0, QColor(203, 169, 123)}};
  for (const int skin : {7, 1}) {
    SCOPED_TRACE(skin);
    Scene scene;
    ASSERT_TRUE(gui::LoadSkin(scene.program.services->skinFolder, skin));
    scene.window.show();
    QPointer<gui::ReaderWindow> reader = scene.OpenReader();
    ASSERT_TRUE(reader);
    ASSERT_TRUE(reader->isVisible());
    EXPECT_EQ(reader->parentWidget(), nullptr);
    for (const auto& [index, colour] : themes) {
      reader->themeList()->setCurrentIndex(index);
      emit reader->themeList()->activated(index);
      EXPECT_EQ(EmptyCornerOf(reader->textBox()->viewport()), colour) << index;
    }
    const QColor box = EmptyCornerOf(reader->numberBox());
    const QColor text = reader->numberBox()->palette().color(QPalette::Text);
    EXPECT_GT(box.lightness() - text.lightness(), 120)
        << box.name().toStdString() << " " << text.name().toStdString();

    EXPECT_EQ(scene.window.palette().color(QPalette::Window), WindowColourOf(skin));
    EXPECT_EQ(scene.chapters->palette().color(QPalette::Window), WindowColourOf(skin));
    EXPECT_EQ(EmptyCornerOf(scene.chapters->chapterList()->viewport()),
              scene.chapters->chapterList()->palette().color(QPalette::Base));
  }
}

// The hot list has no parent window and takes the skin all the same.
TEST(SkinnedWindows, TheHotListHasNoParentAndTheSkin) {
  Scene scene;
  LoopbackSite hot{LoopbackSite::Scheme::kHttps};
  scene.program.hosts.hotList = hot.Host();
  ASSERT_TRUE(gui::LoadSkin(scene.program.services->skinFolder, 7));
  scene.window.hotListButton()->click();
  scene.program.Settle();
  QPointer<gui::HotListWindow> list = scene.window.hotListWindow();
  ASSERT_TRUE(list);
  EXPECT_TRUE(list->isVisible());
  EXPECT_EQ(list->parentWidget(), nullptr);
  EXPECT_EQ(list->palette().color(QPalette::Window), WindowColourOf(7));
}

}  // namespace

// The windows' run, then a look at the temporary folder once the
// application has gone: the skin's pictures went with it. The run has a
// temporary folder of its own, so that another run beside it is not seen.
int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QByteArray folder = QDir::temp().filePath("skinned-run-XXXXXX").toLocal8Bit();
  if (!mkdtemp(folder.data())) return 1;
  qputenv("TMPDIR", folder);
  int status = 0;
  QString leftBehind;
  {
    QApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    status = RUN_ALL_TESTS();
    leftBehind = QCoreApplication::applicationName() + "-*";
  }
  const QDir run(QString::fromLocal8Bit(folder));
  const QStringList left = run.entryList({leftBehind}, QDir::AllEntries | QDir::Hidden);
  QDir(run).removeRecursively();
  if (!left.isEmpty()) {
    std::fprintf(stderr, "left in the temporary folder: %s\n", qPrintable(left.join(", ")));
    return 1;
  }
  return status;
}
