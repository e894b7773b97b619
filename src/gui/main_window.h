#pragma once
// The window layer: every window of the program and the helpers they share
// (the message presenter, background work, fonts, report lists, the desktop's
// dialogs). The only code that links Qt Widgets. Windows show what the core
// layers return: they call the sources, download and config layers and are
// handed the program's services (program_services.h), never reaching for
// program-wide state. GUI thread only; page work runs on BackgroundWork and
// downloads on the worker pool, so no handler runs inside another.
//
// This header: the search window: search box, book-source selector, result
// list with its context menu, skin selector and the hot-list button.
// Closing it ends the program.

#include <QPointer>
#include <QWidget>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "gui/book_info_window.h"
#include "gui/chapter_window.h"
#include "gui/hot_list_window.h"
#include "gui/program_services.h"
#include "gui/shelf_window.h"
#include "sources/book_source.h"

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QTreeWidget;

namespace gui {

class MainWindow : public QWidget {
  Q_OBJECT

 public:
  explicit MainWindow(ProgramServices& services, QWidget* parent = nullptr);
  // Ends the search still running (its fetches are cancelled).
  ~MainWindow() override;

  // Empties the result list and runs the chosen source's adapter on the
  // search box's text; the rows come later (one search at a time: a new
  // one replaces the last).
  void StartSearch();
  // Adds `rows` to the result list as found by a search on source `source`,
  // which the context menu's items then act on.
  void ShowResults(const sources::SourceId& source,
                   const std::vector<sources::SearchResultRow>& rows);
  // The rows of a search of every source ("全部书源", the selector's last
  // item): each with its source's name in front of its number, and acted
  // on as a row of that source; what the sources said in one message.
  void ShowAllResults(const std::vector<sources::SourceSearchOutcome>& outcomes);
  // The search box's got-focus and lost-focus behaviour.
  void HidePlaceholder();
  void ShowPlaceholder();

  // The context menu's three items, acting on the list's current row:
  // the chapter window, the book's details, its link on the clipboard.
  void ShowChapters();
  void ShowDetails();
  void CopyLink();

  // Opens the hot list, or raises the one already open.
  void OpenHotList();
  // Opens the bookshelf, or raises the one already open.
  void OpenShelf();
  // Searches for `name` as if typed into the search box: the hot list's
  // hand-off.
  void SearchFor(const std::string& name);

  // The details window, when one is open; a second request reuses it.
  BookInfoWindow* bookInfoWindow() const { return bookInfo_; }
  HotListWindow* hotListWindow() const { return hotList_; }
  ShelfWindow* shelfWindow() const { return shelf_; }
  // The source of the last search, none before the first and after a
  // search of every source; its number (0 for a rule source).
  const sources::SourceId& source() const { return source_; }
  int sourceNumber() const { return source_.number; }
  // The row last chosen with "查看章节".
  const SelectedBook& selectedBook() const { return selectedBook_; }

  QLineEdit* searchBox() const { return searchBox_; }
  QComboBox* sourceSelector() const { return sourceSelector_; }
  QComboBox* skinSelector() const { return skinSelector_; }
  QTreeWidget* resultList() const { return resultList_; }
  QMenu* contextMenu() const { return menu_; }
  QPushButton* searchButton() const { return searchButton_; }
  QPushButton* hotListButton() const { return hotListButton_; }
  QPushButton* shelfButton() const { return shelfButton_; }

 signals:
  // "查看章节" is done: the chapter window with its list, or null when the
  // source closed it straight away.
  void chapterWindowOpened(QWidget* window);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  // Column `column` of the current row; empty when no row is selected.
  // The result list's columns, in the order kColumns names them.
  enum class Column { kNumber, kName, kAuthor, kLink };
  std::string CurrentRowText(Column column) const;
  // Tells the search that runs, if any, to end.
  void CancelSearch();
  // What a chapter window of this program works with.
  ChapterWindow::Services ChapterServices() const;
  // The source of the current row (its own after a search of every
  // source), else that of the last search.
  sources::SourceId CurrentRowSource() const;

  ProgramServices& services_;
  // Bumped by each search and each details request; an answer that comes
  // back with an older number is dropped.
  int searchTicket_ = 0;
  int detailsTicket_ = 0;
  // Set to end the search that runs: when the window closes, and when a
  // newer search replaces it. Shared with that search's work, which may
  // outlive the window.
  std::shared_ptr<std::atomic<bool>> searchCancel_;
  sources::SourceId source_;
  SelectedBook selectedBook_;
  QLabel* credit_;
  QLineEdit* searchBox_;
  QPushButton* searchButton_;
  QComboBox* sourceSelector_;
  QTreeWidget* resultList_;
  QMenu* menu_;
  QGroupBox* group_;
  QPushButton* hotListButton_;
  QPushButton* shelfButton_;
  QLabel* skinCaption_;
  QComboBox* skinSelector_;
  QPointer<BookInfoWindow> bookInfo_;
  QPointer<HotListWindow> hotList_;
  QPointer<ShelfWindow> shelf_;
};

}  // namespace gui
