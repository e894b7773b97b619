/*
 * Paints the download fill under the label's own text drawing: SetFraction stores the clamped
 * value and asks for a repaint.
 */
#include "gui/progress_label.h"

#include <QPainter>
#include <algorithm>

namespace gui {

void ProgressLabel::SetFraction(double fraction) {
  // Clamped, so 1.5 fills the whole width and -0.2 none.
  fraction_ = std::clamp(fraction, 0.0, 1.0);
  update();
}

void ProgressLabel::paintEvent(QPaintEvent* event) {
  if (fraction_ > 0) {
    QPainter painter(this);
    QColor fill = palette().color(QPalette::Highlight);
    fill.setAlpha(70);  // light enough for the text over it
    painter.fillRect(QRectF(0, 0, width() * fraction_, height()), fill);
  }
  QLabel::paintEvent(event);
}

}  // namespace gui
