/*
 * Shows a common::Message in a modal QMessageBox: its icon picks the box's icon, its caption and
 * text fill the box, and askYesNo chooses the buttons.
 */
#include "gui/message_presenter.h"

#include <QMessageBox>

#include "gui/texts.h"

namespace gui {

bool BoxPresenter::Show(QWidget* parent, const common::Message& message, bool askYesNo) {
  // Critical is kept for any icon the switch does not list.
  QMessageBox::Icon icon = QMessageBox::Critical;
  switch (message.icon) {
    case common::MessageIcon::kError:
      icon = QMessageBox::Critical;
      break;
    case common::MessageIcon::kStop:
      icon = QMessageBox::Critical;
      break;
    case common::MessageIcon::kInformation:
      icon = QMessageBox::Information;
      break;
    case common::MessageIcon::kQuestion:
      icon = QMessageBox::Question;
      break;
  }
  QMessageBox box(icon, Q(message.Caption()), Q(message.text),
                  askYesNo ? (QMessageBox::Yes | QMessageBox::No) : QMessageBox::Ok, parent);
  // Messages carry names from sites and paths: shown as written.
  box.setTextFormat(Qt::PlainText);
  // An OK-only box always returns false, as Ok never equals Yes.
  return box.exec() == QMessageBox::Yes;
}

}  // namespace gui
