#pragma once
// The chapters of one book: where a download starts and the reader opens.

#include <QWidget>
#include <memory>

#include "app/app_context.h"
#include "download/download_job.h"

class QComboBox;
class QLabel;
class QMenu;
class QPushButton;
class QTimer;
class QTreeWidget;

namespace download {

class ChapterWindow : public QWidget {
  Q_OBJECT

 public:
  // Creates the window for the selected book on the source of the last
  // search, fills its chapter list and shows it. Returns null when the
  // source closes the window straight away (its message is shown then).
  static ChapterWindow* Open(app::AppContext& context, QWidget* parent);

  ~ChapterWindow() override;

  // Lets the user pick the download folder and remembers it.
  void ChangeDownloadFolder();
  // Downloads every listed chapter on the program's pool.
  void StartDownload();
  // The completion check the timer runs once a second while downloading.
  void CheckCompletion();

  QTreeWidget* chapterList() const { return list_; }
  QLabel* folderLabel() const { return folderLabel_; }
  QLabel* progressLabel() const { return progressLabel_; }
  QPushButton* downloadButton() const { return downloadButton_; }
  QPushButton* folderButton() const { return folderButton_; }
  QComboBox* threadSelector() const { return threadSelector_; }
  QMenu* contextMenu() const { return menu_; }
  QTimer* completionTimer() const { return completionTimer_; }
  DownloadJob& job() { return *job_; }

 signals:
  void readerRequested();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  ChapterWindow(app::AppContext& context, QWidget* parent);
  // Runs the source's chapter-list reader; false when the window is to close.
  bool FillList();
  void ShowFolder(const std::string& folder);

  app::AppContext& context_;
  QTreeWidget* list_;
  QLabel* folderLabel_;
  QPushButton* folderButton_;
  QPushButton* downloadButton_;
  QLabel* threadCaption_;
  QComboBox* threadSelector_;
  QLabel* progressLabel_;
  QTimer* completionTimer_;
  QMenu* menu_;
  std::unique_ptr<DownloadJob> job_;
  // The book and source this window lists, as they were when it opened: a
  // later "查看章节" for another book must not rename this one's download.
  app::SelectedBook book_;
  int source_;
};

}  // namespace download
