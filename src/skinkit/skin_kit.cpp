/*
 * Gives every window of the process a parsed skin through one application-owned Skinner. Attach
 * shifts the colours, writes the images to a fresh temporary folder, expands the sheet, builds a
 * palette and installs an application-wide event filter that skins each window as it is shown or
 * polished. Each window's own sheet and palette are saved in properties on first skinning so that
 * Remove can restore them, and detached windows are skipped from then on.
 */
#include "skinkit/skin_kit.h"

#include <QApplication>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QPalette>
#include <QPointer>
#include <QTemporaryDir>
#include <QWidget>
#include <algorithm>
#include <memory>
#include <vector>

#include "skinkit/skin_format.h"

namespace {

constexpr const char* kOwnSheet = "skinkit_own_sheet";
constexpr const char* kOwnPalette = "skinkit_own_palette";
constexpr const char* kSkinned = "skinkit_skinned";

class Skinner : public QObject {
 public:
  // The application's child: it goes with the application, its pictures'
  // folder with it.
  static Skinner& Get() {
    // A QPointer, so that once the application has deleted its Skinner, a later call makes a new
    // one instead of using a dangling one.
    static QPointer<Skinner> skinner;
    if (!skinner) skinner = new Skinner(qApp);
    return *skinner;
  }
  explicit Skinner(QObject* parent) : QObject(parent) {}

  bool Attach(const skinkit::Skin& skin, int hue, int saturation, int brightness) {
    // The new folder moves into images_ only after every image is written, so a failed call leaves
    // the current sheet, palette and folder untouched. The old folder goes when images_ is
    // replaced.
    auto images = std::make_unique<QTemporaryDir>();
    if (!skin.images.empty() && !images->isValid()) return false;
    skinkit::Skin shifted = skin;
    for (skinkit::Variable& v : shifted.variables) {
      if (v.isColour) v.colour = skinkit::ShiftColour(v.colour, hue, saturation, brightness);
    }
    // The files are named by their place in the skin, never by the names
    // the skin file gives them.
    const auto fileOf = [&](std::size_t i) { return QString("image-%1.png").arg(i); };
    for (std::size_t i = 0; i < shifted.images.size(); ++i) {
      const skinkit::Image& image = shifted.images[i];
      QFile file(images->filePath(fileOf(i)));
      if (!file.open(QIODevice::WriteOnly) ||
          file.write(image.bytes.data(), static_cast<qint64>(image.bytes.size())) !=
              static_cast<qint64>(image.bytes.size())) {
        return false;
      }
    }
    const QString folder = images->path();
    sheet_ =
        QString::fromStdString(skinkit::ExpandStyleSheet(shifted, [&](const std::string& name) {
          // An @image: name that the skin lacks expands to an empty path; when several images
          // share a name, the first one wins.
          for (std::size_t i = 0; i < shifted.images.size(); ++i) {
            if (shifted.images[i].name == name)
              return QDir(folder).filePath(fileOf(i)).toStdString();
          }
          return std::string();
        }));
    palette_ = QPalette();
    for (const skinkit::PaletteEntry& e : shifted.palette) {
      // A role byte that Qt has no role for is skipped; when several colour variables share the
      // name, the last one sets the colour.
      if (e.role >= QPalette::NColorRoles) continue;
      for (const skinkit::Variable& v : shifted.variables) {
        if (v.isColour && v.name == e.variable) {
          palette_.setColor(static_cast<QPalette::ColorRole>(e.role),
                            QColor(v.colour.r, v.colour.g, v.colour.b, v.colour.a));
        }
      }
    }
    images_ = std::move(images);
    if (!active_) {
      qApp->installEventFilter(this);
      active_ = true;
    }
    for (QWidget* window : QApplication::topLevelWidgets()) Apply(window);
    return true;
  }

  bool Detach(std::uintptr_t handle) {
    // Only a window that exists: the number is never taken on trust.
    const QWidgetList all = QApplication::allWidgets();
    // The integer is matched against live widgets before it is ever used as a pointer. Any widget
    // counts, and its top-level window is the one detached.
    const auto found = std::find_if(all.begin(), all.end(), [&](QWidget* w) {
      return reinterpret_cast<std::uintptr_t>(w) == handle;
    });
    if (found == all.end()) return false;
    QWidget* window = (*found)->window();
    detached_.push_back(window);
    Remove(window);
    return true;
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if ((event->type() == QEvent::Show || event->type() == QEvent::Polish) &&
        watched->isWidgetType()) {
      auto* widget = static_cast<QWidget*>(watched);
      if (widget->isWindow()) Apply(widget);
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  // Entries for destroyed windows have turned null through QPointer and are pruned before the
  // lookup.
  bool IsDetached(QWidget* window) {
    detached_.erase(std::remove(detached_.begin(), detached_.end(), nullptr), detached_.end());
    return std::find(detached_.begin(), detached_.end(), window) != detached_.end();
  }

  void Apply(QWidget* window) {
    if (!active_ || IsDetached(window)) return;
    // kSkinned holds the sheet that was applied, so the same sheet makes a repeated Show or Polish
    // a no-op.
    if (window->property(kSkinned).toString() == sheet_) return;  // already this skin
    // Only the first skinning saves the window's own sheet and palette, so a later skin never
    // saves an earlier skin's sheet as the window's own.
    if (!window->property(kSkinned).isValid()) {
      window->setProperty(kOwnSheet, window->styleSheet());
      window->setProperty(kOwnPalette, QVariant::fromValue(window->palette()));
    }
    window->setProperty(kSkinned, sheet_);
    window->setPalette(palette_);
    // The window's own rules come after the skin's, so they still win.
    window->setStyleSheet(sheet_ + "\n" + window->property(kOwnSheet).toString());
  }

  void Remove(QWidget* window) {
    if (!window->property(kSkinned).isValid()) return;
    window->setStyleSheet(window->property(kOwnSheet).toString());
    window->setPalette(window->property(kOwnPalette).value<QPalette>());
    window->setProperty(kSkinned, QVariant());
  }

  bool active_ = false;
  QString sheet_;
  QPalette palette_;
  std::unique_ptr<QTemporaryDir> images_;  // the current skin's images
  std::vector<QPointer<QWidget>> detached_;
};

}  // namespace

extern "C" {

std::int32_t SkinH_AttachRes(const unsigned char* data, std::int32_t size, const char*,
                             std::int32_t hue, std::int32_t saturation, std::int32_t brightness) {
  // Returns 1 when there is no application or no data, 2 when the bytes are not a skin, and 3 when
  // the images cannot be written; the unnamed text argument is ignored.
  if (!qApp || !data || size <= 0) return 1;
  const std::optional<skinkit::Skin> skin = skinkit::ParseSkin(
      std::string_view(reinterpret_cast<const char*>(data), static_cast<std::size_t>(size)));
  if (!skin) return 2;
  const bool attached =
      Skinner::Get().Attach(*skin, std::clamp(hue, -180, 180), std::clamp(saturation, -100, 100),
                            std::clamp(brightness, -100, 100));
  return attached ? 0 : 3;
}

std::int32_t SkinH_DetachEx(std::uintptr_t window) {
  if (!qApp) return 1;
  return Skinner::Get().Detach(window) ? 0 : 2;
}
}
