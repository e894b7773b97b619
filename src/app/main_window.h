#pragma once
// The search window: search box, book-source selector, result list with its
// context menu, skin selector and the hot-list button. Closing it ends the
// program.

#include <QWidget>
#include <vector>

#include "app/app_context.h"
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

  // The context menu's three items, acting on the list's current row.
  void ShowChapters();
  void ShowDetails();
  void CopyLink();

  QLineEdit* searchBox() const { return searchBox_; }
  QComboBox* sourceSelector() const { return sourceSelector_; }
  QComboBox* skinSelector() const { return skinSelector_; }
  QTreeWidget* resultList() const { return resultList_; }
  QMenu* contextMenu() const { return menu_; }
  QPushButton* searchButton() const { return searchButton_; }
  QPushButton* hotListButton() const { return hotListButton_; }

 signals:
  void chapterWindowRequested();
  void bookDetailsRequested();
  void hotListRequested();
  void skinChosen(int index);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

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
};

}  // namespace app
