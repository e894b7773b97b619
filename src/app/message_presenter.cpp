/*
 * Wraps Qt widgets behind the app's own interfaces: a modal message box that maps the message's
 * icon kind onto a Qt icon, a folder picker and a file opener. The picker and the opener are
 * handed out as lambdas that capture nothing, so callers can copy them freely and call them
 * wherever the interface types are accepted.
 */
#include "app/message_presenter.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QMessageBox>
#include <QUrl>

#include "app/app_context.h"

namespace app {

bool BoxPresenter::Show(QWidget* parent, const common::Message& message, bool askYesNo) {
  // Critical is the starting value, so an icon kind the switch does not list still shows as an
  // error box.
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
  QMessageBox box(icon, QString::fromStdString(message.Caption()),
                  QString::fromStdString(message.text),
                  askYesNo ? (QMessageBox::Yes | QMessageBox::No) : QMessageBox::Ok, parent);
  // Only Yes counts as true; the single Ok button, No, or closing the box all give false.
  return box.exec() == QMessageBox::Yes;
}

FolderChooser DialogFolderChooser() {
  return [](QWidget* parent, const std::string& title, const std::string& start) {
    // Qt returns an empty string when the user cancels, so callers get "" when no folder was
    // chosen.
    return QFileDialog::getExistingDirectory(parent, QString::fromStdString(title),
                                             QString::fromStdString(start))
        .toStdString();
  };
}

FileOpener DesktopFileOpener() {
  return [](const std::string& path) {
    // The result of openUrl is dropped, so the caller gets no sign when the file could not be
    // opened.
    QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(path)));
  };
}

}  // namespace app
