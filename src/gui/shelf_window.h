#pragma once
// The bookshelf: every book a download put on it, with its chapters
// downloaded, the new chapters found at the last check and where the user
// stopped reading. Reading goes on where it stopped (from the merged book,
// without the site where the book holds the chapter); a check reads every
// book's chapter list; "下载新章节" downloads what a book lacks in its own
// folder and format through a chapter window.

#include <QWidget>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "download/download_job.h"
#include "library/shelf_books.h"

class QLabel;
class QPushButton;
class QTreeWidget;

namespace gui {

struct ProgramServices;

class ShelfWindow : public QWidget {
  Q_OBJECT

 public:
  // Opens a chapter window for `book` that downloads into its folder in its
  // format: the search window's, so that it outlives this one.
  using DownloadNew = std::function<void(const shelf::ShelfBook& book)>;

  // A window of its own, without a parent; it reads the shelf in the
  // background and lists it. The search window closes it at the end.
  ShelfWindow(ProgramServices& services, DownloadNew downloadNew);

  // Reads the shelf again and lists it.
  void Reload();
  // The actions, on the selected book ("检查更新": every book).
  void ContinueReading();
  void CheckUpdates();
  void DownloadNewChapters();
  void OpenFolder();
  void RemoveBook();

  QTreeWidget* bookList() const { return list_; }
  QLabel* statusLabel() const { return status_; }
  QPushButton* readButton() const { return read_; }
  QPushButton* checkButton() const { return check_; }
  QPushButton* downloadButton() const { return download_; }
  QPushButton* folderButton() const { return folder_; }
  QPushButton* removeButton() const { return remove_; }
  const std::vector<shelf::ShelfBook>& books() const { return books_; }
  // Whether a check of every book runs.
  bool checking() const { return checking_; }

 signals:
  void readerOpened(QWidget* reader);

 protected:
  void changeEvent(QEvent* event) override;

 private:
  // The book of the selected row; null when none is selected.
  const shelf::ShelfBook* SelectedBook() const;
  // The same, or null after saying that a book must be chosen first.
  const shelf::ShelfBook* ChosenBook();
  void Fill(std::vector<shelf::ShelfBook> books);

  ProgramServices& services_;
  DownloadNew downloadNew_;
  std::string shelfPath_;
  std::vector<shelf::ShelfBook> books_;  // as the list shows them
  bool checking_ = false;
  int loadTicket_ = 0;
  QTreeWidget* list_;
  QLabel* status_;
  QPushButton* read_;
  QPushButton* check_;
  QPushButton* download_;
  QPushButton* folder_;
  QPushButton* remove_;
};

}  // namespace gui
