// The skins on real windows: the kit written to a skin folder, loaded from
// there and handed skins, as the program does at start and on every choice.

#include "gui/skin_loader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPushButton>
#include <QTemporaryDir>
#include <QWidget>
#include <algorithm>
#include <functional>
#include <thread>
#include <vector>

#include "skinkit/skin_format.h"

namespace {

// One skin folder for the whole run: the kit, once loaded, stays loaded.
const std::string& Folder() {
  static QTemporaryDir dir;
  static const std::string folder = dir.path().toStdString() + "/";
  return folder;
}

std::string KitFile() {
  return Folder() + gui::kSkinKitFileName;
}

QByteArray KitBytes() {
  QFile file(QString::fromStdString(KitFile()));
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QColor BackgroundOf(int index) {
  const auto skin = skinkit::ParseSkin(gui::CarriedSkin(index));
  for (const skinkit::PaletteEntry& e : skin->palette) {
    if (e.role != QPalette::Window) continue;
    for (const skinkit::Variable& v : skin->variables) {
      if (v.name == e.variable) return QColor(v.colour.r, v.colour.g, v.colour.b, v.colour.a);
    }
  }
  return {};
}

TEST(SkinKit, WrittenOnceAndReplacedWhenItDiffers) {
  QFile::remove(QString::fromStdString(KitFile()));
  ASSERT_TRUE(gui::EnsureSkinKit(Folder()));
  const QByteArray image = KitBytes();
  ASSERT_GT(image.size(), 1000);
  EXPECT_TRUE(image.startsWith("\x7f"
                               "ELF") ||
              image.startsWith("MZ"));

  // The same file again: not written anew.
  const QDateTime written = QFileInfo(QString::fromStdString(KitFile())).lastModified();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(gui::EnsureSkinKit(Folder()));
  EXPECT_EQ(QFileInfo(QString::fromStdString(KitFile())).lastModified(), written);

  // Another file under the name: replaced by the carried image.
  {
    QFile other(QString::fromStdString(KitFile()));
    ASSERT_TRUE(other.open(QIODevice::WriteOnly));
    other.write("not the kit");
  }
  ASSERT_TRUE(gui::EnsureSkinKit(Folder()));
  EXPECT_EQ(KitBytes(), image);
}

TEST(SkinKit, AFolderThatCannotTakeTheKitLeavesWindowsAsTheyAre) {
  QTemporaryDir dir;
  const std::string blocked = dir.filePath("a file").toStdString();
  QFile(QString::fromStdString(blocked)).open(QIODevice::WriteOnly);
  QWidget window;
  window.show();
  EXPECT_FALSE(gui::LoadSkin(blocked + "/", 1));
  EXPECT_FALSE(gui::LoadSkin("", 1));
  EXPECT_FALSE(gui::DetachSkin("", reinterpret_cast<std::uintptr_t>(&window)));
  EXPECT_TRUE(window.styleSheet().isEmpty());
}

// What may stand under the kit's name in a skin folder. Nothing but this
// user's own regular file with the carried bytes and no second name is
// loaded; anything else is replaced by the carried kit, never written
// through, and what it pointed at stays as it was.
TEST(SkinKit, OnlyOurOwnKitFileIsLoaded) {
  ASSERT_TRUE(gui::EnsureSkinKit(Folder()));
  const QByteArray image = KitBytes();
  struct Row {
    const char* name;
    std::function<void(const QString& kit, const QString& elsewhere)> plant;
    bool needsRoot = false;
  };
  const std::vector<Row> rows = {
      {"a link to a copy of the kit elsewhere",
       [](const QString& kit, const QString& elsewhere) { QFile::link(elsewhere, kit); }},
      {"a second name of a copy elsewhere",
       [](const QString& kit, const QString& elsewhere) {
         ASSERT_EQ(::link(elsewhere.toLocal8Bit().constData(), kit.toLocal8Bit().constData()), 0);
       }},
      {"a FIFO", [](const QString& kit,
                    const QString&) { ASSERT_EQ(mkfifo(kit.toLocal8Bit().constData(), 0600), 0); }},
      {"a copy of the kit owned by another user",
       [](const QString& kit, const QString& elsewhere) {
         QFile::copy(elsewhere, kit);
         ASSERT_EQ(chown(kit.toLocal8Bit().constData(), 65534, 65534), 0);
       },
       true},
  };
  QWidget window;
  window.show();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.needsRoot && geteuid() != 0) continue;
    QTemporaryDir folder;
    QTemporaryDir other;
    const QString elsewhere = other.filePath("kit-copy");
    {
      QFile copy(elsewhere);
      ASSERT_TRUE(copy.open(QIODevice::WriteOnly));
      copy.write(image);
    }
    const QString kit = folder.filePath(gui::kSkinKitFileName);
    row.plant(kit, elsewhere);
    const std::string skinFolder = folder.path().toStdString() + "/";
    // Not loaded as it stands: the kit would take the skin off this window.
    EXPECT_FALSE(gui::DetachSkin(skinFolder, reinterpret_cast<std::uintptr_t>(&window)));

    ASSERT_TRUE(gui::EnsureSkinKit(skinFolder));
    struct stat st {};
    ASSERT_EQ(lstat(kit.toLocal8Bit().constData(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_nlink, 1u);
    EXPECT_EQ(st.st_uid, getuid());
    QFile written(kit);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.readAll(), image);
    QFile kept(elsewhere);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), image);
  }
}

TEST(SkinKit, EveryCarriedSkinIsASkin) {
  for (int i = 0; i < gui::kSkinCount; ++i) {
    const std::string bytes = gui::CarriedSkin(i);
    EXPECT_TRUE(bytes.starts_with(".SHE")) << i;
    EXPECT_TRUE(skinkit::ParseSkin(bytes)) << i;
  }
  EXPECT_EQ(gui::CarriedSkin(12), "");
  EXPECT_FALSE(gui::LoadSkin(Folder(), 12));
  EXPECT_FALSE(gui::LoadSkin(Folder(), -1));
}

// Every skin's sheet is whole: each "@name" is a variable, each
// "@image:name" an image the skin carries, and Qt reads the sheet.
QStringList sheetWarnings;
void KeepWarning(QtMsgType, const QMessageLogContext&, const QString& text) {
  sheetWarnings.append(text);
}

TEST(SkinKit, EverySheetResolvesAndParses) {
  for (int i = 0; i < gui::kSkinCount; ++i) {
    const skinkit::Skin skin = *skinkit::ParseSkin(gui::CarriedSkin(i));
    const std::string sheet = skinkit::ExpandStyleSheet(skin, [&](const std::string& name) {
      const bool carried = std::any_of(skin.images.begin(), skin.images.end(),
                                       [&](const skinkit::Image& m) { return m.name == name; });
      EXPECT_TRUE(carried) << skin.name << ": no image " << name;
      return "/images/" + name + ".png";
    });
    const auto at = sheet.find('@');
    EXPECT_EQ(at, std::string::npos)
        << skin.name << ": " << sheet.substr(at == std::string::npos ? 0 : at, 30);

    sheetWarnings.clear();
    const QtMessageHandler previous = qInstallMessageHandler(KeepWarning);
    {
      QWidget window;
      auto* button = new QPushButton("按钮", &window);
      window.setStyleSheet(QString::fromStdString(sheet));
      window.show();
      button->ensurePolished();
    }
    qInstallMessageHandler(previous);
    EXPECT_TRUE(sheetWarnings.filter("parse").isEmpty())
        << skin.name << ": " << sheetWarnings.join("; ").toStdString();
  }
}

// Attach skins every window, those shown later too; a later attach
// replaces the skin; detach takes it off one window only; a broken file is
// refused and changes nothing.
TEST(SkinKit, AttachReplaceDetachAndRefuse) {
  QWidget first;
  first.show();
  ASSERT_TRUE(gui::LoadSkin(Folder(), 7));
  EXPECT_FALSE(first.styleSheet().isEmpty());
  EXPECT_EQ(first.palette().color(QPalette::Window), BackgroundOf(7));

  QWidget later;
  later.setStyleSheet("QPushButton { font-weight: bold; }");  // its own rules stay
  later.show();
  EXPECT_EQ(later.palette().color(QPalette::Window), BackgroundOf(7));
  EXPECT_TRUE(later.styleSheet().endsWith("QPushButton { font-weight: bold; }"));

  ASSERT_TRUE(gui::LoadSkin(Folder(), 1));
  EXPECT_EQ(first.palette().color(QPalette::Window), BackgroundOf(1));
  EXPECT_EQ(later.palette().color(QPalette::Window), BackgroundOf(1));

  ASSERT_TRUE(gui::DetachSkin(Folder(), reinterpret_cast<std::uintptr_t>(&later)));
  EXPECT_EQ(later.styleSheet(), "QPushButton { font-weight: bold; }");
  EXPECT_EQ(first.palette().color(QPalette::Window), BackgroundOf(1));
  // It stays off when another skin comes.
  ASSERT_TRUE(gui::LoadSkin(Folder(), 7));
  EXPECT_EQ(later.styleSheet(), "QPushButton { font-weight: bold; }");
  EXPECT_EQ(first.palette().color(QPalette::Window), BackgroundOf(7));
  // No window at that address: refused.
  int notAWindow = 0;
  EXPECT_FALSE(gui::DetachSkin(Folder(), reinterpret_cast<std::uintptr_t>(&notAWindow)));

  const QString before = first.styleSheet();
  std::string broken = gui::CarriedSkin(3);
  EXPECT_FALSE(gui::AttachSkin(Folder(), broken.substr(0, broken.size() / 2)));
  broken[5] = 9;  // another version
  EXPECT_FALSE(gui::AttachSkin(Folder(), broken));
  EXPECT_FALSE(gui::AttachSkin(Folder(), ""));
  EXPECT_EQ(first.styleSheet(), before);
}

TEST(SkinKit, ShiftsMoveEveryColourAndAreClamped) {
  QWidget window;
  window.show();
  const skinkit::Skin skin = *skinkit::ParseSkin(gui::CarriedSkin(7));
  const QColor plain = BackgroundOf(7);
  const skinkit::Rgba shifted = skinkit::ShiftColour(
      {static_cast<std::uint8_t>(plain.red()), static_cast<std::uint8_t>(plain.green()),
       static_cast<std::uint8_t>(plain.blue()), 255},
      180, -100, 100);
  ASSERT_TRUE(gui::AttachSkin(Folder(), gui::CarriedSkin(7), 999, -999, 999));
  EXPECT_EQ(window.palette().color(QPalette::Window), QColor(shifted.r, shifted.g, shifted.b));
  ASSERT_TRUE(gui::LoadSkin(Folder(), 7));
  EXPECT_EQ(window.palette().color(QPalette::Window), plain);
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
