/*
 * Builds the main window with the program's title and a 640 by 480 starting size.
 */
#include "app/main_window.h"

namespace app {

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent) {
  setWindowTitle(QStringLiteral("Tovi小说下载器    By:Nadrel"));
  resize(640, 480);
}

}  // namespace app
