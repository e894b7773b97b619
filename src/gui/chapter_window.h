#pragma once
// The chapters of one book: where a download starts and the reader opens.

#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "download/download_job.h"
#include "gui/desktop.h"
#include "gui/progress_label.h"
#include "library/book_download.h"
#include "sources/book_source.h"

class QComboBox;
class QLabel;
class QMenu;
class QPushButton;
class QTimer;
class QTreeWidget;

namespace config {
class SettingsFile;
}
namespace sources {
struct SourceHosts;
}
namespace reader {
class SpeechVoice;
}
namespace web {
class CoverFetcher;
class PageFetcher;
}  // namespace web

namespace gui {

class BackgroundWork;
class MessagePresenter;

// The book a chapter window lists: the result row chosen with "查看章节".
struct SelectedBook {
  std::string link;
  std::string name;
  std::string author;
};

class ChapterWindow : public QWidget {
  Q_OBJECT

 public:
  // What a chapter window works with; all of it outlives the window.
  struct Services {
    const web::PageFetcher& pageFetcher;
    const web::CoverFetcher& coverFetcher;  // an EPUB book's cover
    const sources::SourceHosts& hosts;
    download::WorkerPool& pool;      // the program's one pool
    config::SettingsFile& settings;  // keeps the download folder and the book's format
    MessagePresenter& messages;
    FolderChooser chooseFolder;
    FileOpener openFile;
    reader::SpeechVoice& voice;  // for the reader
    std::string desktopFolder;
    std::string skinFolder;
    BackgroundWork& background;                     // the chapter list's fetch and the merge
    const sources::RuleSourceSet* rules = nullptr;  // for a book of a rule source
  };

  // Creates the window for `book` on source `source` (that of the search
  // that listed it) and fetches its chapter list; once the list is there the
  // window shows it and `opened` gets the window, or null when the source
  // closes the window straight away (its message is shown then). Nothing
  // comes when `parent` goes first.
  static void Open(Services services, const SelectedBook& book, sources::SourceId source,
                   QWidget* parent, std::function<void(ChapterWindow*)> opened);

  ~ChapterWindow() override;

  // Lets the user pick the download folder and remembers it.
  void ChangeDownloadFolder();
  // The merged book's format: as the settings file holds it (TXT when it
  // holds none), and the menu's choice, written there.
  download::BookFormat BookFormat() const;
  void ChooseFormat(download::BookFormat format);
  // The Chinese script the book is written in, likewise ("简繁转换").
  text::ChineseScript BookScript() const;
  void ChooseScript(text::ChineseScript script);
  // Downloads every listed chapter on the program's pool. The chapters a
  // merged book of the shelf's holds (this book, in the folder and format
  // of the download) are taken from it, not fetched again.
  void StartDownload();
  // The same into `folder` in `format` and `script` (a shelf book's own),
  // whatever the settings say, once the list is there; no script: the
  // settings'. The shelf book's update: its row records it as its check.
  void DownloadInto(const std::string& folder, download::BookFormat format,
                    std::optional<text::ChineseScript> script = std::nullopt);
  // The completion check the timer runs once a second while downloading;
  // the merge it may start runs in the background, and its messages and the
  // book come even when this window has closed meanwhile.
  void CheckCompletion();
  // Opens the reader on the selected chapter; nothing when none is selected.
  // The reader is a window of its own, so it may outlive this one.
  void OpenReader();

  QTreeWidget* chapterList() const { return list_; }
  QLabel* folderLabel() const { return folderLabel_; }
  ProgressLabel* progressLabel() const { return progressLabel_; }
  QPushButton* downloadButton() const { return downloadButton_; }
  QPushButton* folderButton() const { return folderButton_; }
  QComboBox* threadSelector() const { return threadSelector_; }
  QMenu* contextMenu() const { return menu_; }
  QMenu* formatMenu() const { return formatMenu_; }
  QMenu* scriptMenu() const { return scriptMenu_; }
  QTimer* completionTimer() const { return completionTimer_; }
  download::DownloadJob& job() { return *job_; }
  // Whether a merge runs in the background.
  bool merging() const { return merging_; }

 signals:
  void readerOpened(QWidget* reader);

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  ChapterWindow(Services services, const SelectedBook& book, sources::SourceId source,
                QWidget* parent);
  // Lists what the source's chapter-list reader found.
  void FillList(std::vector<sources::ChapterRow> rows);
  void ShowFolder(const std::string& folder);

  Services services_;
  // Set by DownloadInto: where the download goes instead of the settings'.
  std::optional<std::string> folderOverride_;
  std::optional<download::BookFormat> formatOverride_;
  std::optional<text::ChineseScript> scriptOverride_;
  // The folder and format of the download under way.
  std::string downloadFolder_;
  download::BookFormat downloadFormat_ = download::BookFormat::kText;

  // The rows the list shows, for the download and the readers.
  std::shared_ptr<const std::vector<sources::ChapterRow>> chapters_;
  bool listComplete_ = true;  // the list could be read whole
  QTreeWidget* list_;
  QLabel* folderLabel_;
  QPushButton* folderButton_;
  QPushButton* downloadButton_;
  QLabel* threadCaption_;
  QComboBox* threadSelector_;
  ProgressLabel* progressLabel_;
  QTimer* completionTimer_;
  QMenu* menu_;
  QMenu* formatMenu_;
  QMenu* scriptMenu_;
  // Shared with a merge running in the background, which may outlive the
  // window.
  std::shared_ptr<download::DownloadJob> job_;
  // The download under way, or the last one: its report and shelf row.
  std::shared_ptr<library::BookDownload> download_;
  bool merging_ = false;
  // The book and source this window lists, as they were when it opened: a
  // later "查看章节" for another book must not rename this one's download.
  const SelectedBook book_;
  const sources::SourceId source_;
};

}  // namespace gui
