#pragma once
// The search window: search box, book-source selector, result list with its
// context menu, skin selector and the hot-list button. Closing it ends the
// program.

#include <QPointer>
#include <QWidget>
#include <vector>

#include "app/app_context.h"
#include "sources/book_info_window.h"
#include "sources/search_adapters.h"

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QTreeWidget;

namespace app {

class MainWindow : public QWidget {
  Q_OBJECT

 public:
  explicit MainWindow(AppContext& context, QWidget* parent = nullptr);

  // Empties the result list and runs the chosen source's adapter on the
  // search box's text.
  void StartSearch();
  // The search box's got-focus and lost-focus behaviour.
  void HidePlaceholder();
  void ShowPlaceholder();

  // The context menu's three items, acting on the list's current row:
  // the chapter window, the book's details, its link on the clipboard.
  void ShowChapters();
  void ShowDetails();
  void CopyLink();

  // The details window, when one is open; a second request reuses it.
  sources::BookInfoWindow* bookInfoWindow() const { return bookInfo_; }

  QLineEdit* searchBox() const { return searchBox_; }
  QComboBox* sourceSelector() const { return sourceSelector_; }
  QComboBox* skinSelector() const { return skinSelector_; }
  QTreeWidget* resultList() const { return resultList_; }
  QMenu* contextMenu() const { return menu_; }
  QPushButton* searchButton() const { return searchButton_; }
  QPushButton* hotListButton() const { return hotListButton_; }

 signals:
  // A chapter window was opened (it may close itself at once).
  void chapterWindowOpened(QWidget* window);
  void hotListRequested();
  void skinChosen(int index);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void AppendRows(const std::vector<sources::SearchResultRow>& rows);
  // Column `column` of the current row; empty when no row is selected.
  std::string CurrentRowText(int column) const;

  AppContext& context_;
  QLabel* credit_;
  QLineEdit* searchBox_;
  QPushButton* searchButton_;
  QComboBox* sourceSelector_;
  QTreeWidget* resultList_;
  QMenu* menu_;
  QGroupBox* group_;
  QPushButton* hotListButton_;
  QLabel* skinCaption_;
  QComboBox* skinSelector_;
  QPointer<sources::BookInfoWindow> bookInfo_;
};

}  // namespace app
