/*
 * Builds a fixed-size, frameless panel of labels and a read-only text box at set places, all on
 * one palette, and fills them from a book's details. The close box is a plain label, so presses on
 * it reach the window through an event filter installed on it. Closing deletes the window.
 */
#include "gui/book_info_window.h"

#include <QEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QTextEdit>

#include "gui/fonts.h"
#include "gui/plain_label.h"
#include "gui/texts.h"

namespace gui {
namespace {

// Set below as both the window and the base colour, so the description box takes the panel's
// colour too.
const QColor kBackground(128, 128, 255);

// A red square with a white cross, drawn at 256 x 256 and scaled to its box.
QPixmap CloseIcon() {
  // Drawn large and scaled down by the label into its small box, which keeps the antialiased cross
  // smooth.
  QPixmap icon(256, 256);
  icon.fill(QColor(220, 30, 30));
  QPainter painter(&icon);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(Qt::white, 36, Qt::SolidLine, Qt::RoundCap));
  // The two diagonals run inside a 64-pixel margin: from (64,64) to (192,192) and from (192,64) to
  // (64,192).
  painter.drawLine(64, 64, 192, 192);
  painter.drawLine(192, 64, 64, 192);
  return icon;
}

}  // namespace

BookInfoWindow::BookInfoWindow(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint) {
  // Closing deletes the window, so no caller may use a plain pointer to it after it closes.
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(Q("书籍详情"));  // not shown (no frame), but names the window to the system
  setFixedSize(525, 400);
  setAutoFillBackground(true);
  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, kBackground);
  palette.setColor(QPalette::Base, kBackground);
  palette.setColor(QPalette::Text, Qt::black);
  palette.setColor(QPalette::WindowText, Qt::black);
  setPalette(palette);

  cover_ = MakeLabel(this, "图片框1", {8, 24, 140, 170});
  // The cover picture is stretched to fill the label whatever its own size.
  cover_->setScaledContents(true);
  closeBox_ = MakeLabel(this, "图片框3", {500, 0, 25, 25});
  closeBox_->setPixmap(CloseIcon());
  closeBox_->setScaledContents(true);
  closeBox_->setCursor(Qt::PointingHandCursor);
  // Lets eventFilter see presses on the close box, since a QLabel has no clicked signal of its
  // own.
  closeBox_->installEventFilter(this);

  title_ = MakeLabel(this, "标签1", {160, 16, 304, 40});
  title_->setFont(HeiFont(14));
  MakeLabel(this, "标签7", {160, 55, 50, 40}, Q("作者："));
  author_ = MakeLabel(this, "标签2", {216, 55, 300, 40});
  MakeLabel(this, "标签8", {160, 85, 50, 40}, Q("更新："));
  updated_ = MakeLabel(this, "标签3", {216, 85, 300, 40});
  MakeLabel(this, "标签9", {160, 115, 50, 40}, Q("状态："));
  status_ = MakeLabel(this, "标签4", {216, 115, 300, 40});
  MakeLabel(this, "标签10", {160, 145, 88, 40}, Q("最新章节："));
  latest_ = MakeLabel(this, "标签5", {256, 145, 260, 40});
  MakeLabel(this, "标签11", {10, 200, 90, 40}, Q("内容简介："));

  description_ = new QTextEdit(this);
  description_->setObjectName("编辑框1");
  description_->setGeometry(10, 240, 510, 150);
  description_->setReadOnly(true);
  description_->setFrameStyle(QFrame::NoFrame);
  description_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  description_->setFont(HeiFont(14));
  // Given the panel's palette so its base colour matches the panel instead of the default.
  description_->setPalette(palette);
}

void BookInfoWindow::ShowDetails(const sources::BookDetails& details,
                                 const std::string& coverBytes) {
  QPixmap picture;
  // Empty bytes, or bytes loadFromData cannot decode, clear the cover instead of leaving the
  // previous book's picture in place.
  if (!coverBytes.empty() && picture.loadFromData(reinterpret_cast<const uchar*>(coverBytes.data()),
                                                  static_cast<uint>(coverBytes.size()))) {
    cover_->setPixmap(picture);
  } else {
    cover_->clear();
  }
  title_->setText(Q(details.title));
  author_->setText(Q(details.author));
  updated_->setText(Q(details.updated));
  status_->setText(Q(details.status));
  latest_->setText(Q(details.latest));
  description_->setPlainText(Q(details.description));
}

bool BookInfoWindow::eventFilter(QObject* watched, QEvent* event) {
  // Only a left-button press on the close box closes the window; other buttons and other watched
  // objects fall through to the default handling.
  if (watched == closeBox_ && event->type() == QEvent::MouseButtonPress &&
      static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
    close();
    // Consumes the press so it goes no further.
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace gui
