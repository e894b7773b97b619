/*
 * Builds plain-text QLabels placed by absolute geometry, owned by their parent widget.
 */
#include "gui/plain_label.h"

namespace gui {

QLabel* MakeLabel(QWidget* parent, const char* name, QRect place, const QString& text) {
  auto* label = new QLabel(text, parent);
  label->setTextFormat(Qt::PlainText);
  label->setObjectName(name);
  label->setGeometry(place);
  return label;
}

}  // namespace gui
