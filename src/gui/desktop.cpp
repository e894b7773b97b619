/*
 * Supplies the real desktop functions: the platform's folder dialog, which gives an empty string
 * when cancelled, and opening a local file in its viewer.
 */
#include "gui/desktop.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QUrl>

#include "gui/texts.h"

namespace gui {

FolderChooser DialogFolderChooser() {
  return [](QWidget* parent, const std::string& title, const std::string& start) {
    return QFileDialog::getExistingDirectory(parent, Q(title), Q(start)).toStdString();
  };
}

FileOpener DesktopFileOpener() {
  return [](const std::string& path) { QDesktopServices::openUrl(QUrl::fromLocalFile(Q(path))); };
}

}  // namespace gui
