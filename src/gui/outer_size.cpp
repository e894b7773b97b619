#include "gui/outer_size.h"

#include <QEvent>
#include <QWidget>

namespace gui {
namespace {

// Learns the frame once the window manager has drawn it: the first show
// only maps the window, the frame comes with a later move or resize.
class OuterSizeKeeper : public QObject {
 public:
  OuterSizeKeeper(QWidget* window, QSize outer) : QObject(window), window_(window), outer_(outer) {
    window->setFixedSize(outer);
    window->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    switch (event->type()) {
      case QEvent::Show:
      case QEvent::Move:
      case QEvent::Resize:
      case QEvent::WindowStateChange:
        Fit();
        break;
      default:
        break;
    }
    return false;
  }

 private:
  void Fit() {
    const QSize frame = window_->frameGeometry().size() - window_->geometry().size();
    if (frame.width() < 0 || frame.height() < 0) return;
    const QSize inside = outer_ - frame;
    if (inside != window_->size() && inside.isValid()) window_->setFixedSize(inside);
  }

  QWidget* window_;
  const QSize outer_;
};

}  // namespace

void KeepOuterSize(QWidget* window, QSize outer) {
  new OuterSizeKeeper(window, outer);
}

}  // namespace gui
