/*
 * Lists a book's chapters and downloads them into a book file. Open builds the window hidden,
 * fetches the chapter list through BackgroundWork, and shows or deletes the window when the result
 * arrives. StartDownload builds an order from the settings or the overrides set by DownloadInto,
 * starts a new BookDownload on the window's one DownloadJob, and starts a one-second timer. On
 * that timer, CheckCompletion finishes the download once the job is idle and asks whether to
 * merge. It merges off the GUI thread, then opens the book and records it on the shelf. The format
 * and script choices are read from the settings file each time they are needed.
 */
#include "gui/chapter_window.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QCursor>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>

#include "config/settings_file.h"
#include "gui/background_work.h"
#include "gui/choice_menu.h"
#include "gui/message_presenter.h"
#include "gui/outer_size.h"
#include "gui/plain_label.h"
#include "gui/progress_label.h"
#include "gui/reader_window.h"
#include "gui/report_list.h"
#include "gui/texts.h"
#include "sources/book_source.h"

namespace gui {
namespace {

// The window's own texts.
const char* const kColumns[] = {"序号", "章节名", "章节链接"};
const char* const kFolderPrefix = "下载路径：";
const char* const kChangeFolder = "修改路径";
const char* const kDownload = "多线程下载";
const char* const kThreads = "线程数";
// The chosen entry's text is parsed with toInt as the order's thread count.
const char* const kThreadCounts[] = {"5", "10", "15", "20", "30", "50"};
const char* const kNoDownload = "暂无下载";
const char* const kReadOnline = "在线阅读";
const char* const kFolderDialogTitle = "小说下载路径";
// The book's format, chosen in the menu and kept in the settings file.
const char* const kFormatMenu = "书籍格式";
const std::pair<download::BookFormat, const char*> kFormats[] = {
    {download::BookFormat::kText, "TXT"}, {download::BookFormat::kEpub, "EPUB"}};
// Indexed in step with ChooseFormat: 0 for text, 1 for EPUB; these are the names handed to the
// settings file.
const char* const kFormatNames[] = {"txt", "epub"};
// The book written in the other Chinese script (the chapter files keep the
// site's text), kept in the settings file too.
const char* const kScriptMenu = "简繁转换";
const std::pair<text::ChineseScript, const char*> kScripts[] = {
    {text::ChineseScript::kAsWritten, "不转换"},
    {text::ChineseScript::kTraditional, "简体→繁体"},
    {text::ChineseScript::kSimplified, "繁体→简体"}};

}  // namespace

ChapterWindow::ChapterWindow(Services services, const SelectedBook& book, sources::SourceId source,
                             QWidget* parent)
    : QWidget(parent, Qt::Window),
      services_(std::move(services)),
      book_(book),
      source_(std::move(source)) {
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(Q(kProgramTitle));
  KeepOuterSize(this, {468, 451});
  move(50, 50);

  list_ = MakeReportList(this, "超级列表框1", {-8, 0, 472, 336},
                         {Q(kColumns[0]), Q(kColumns[1]), Q(kColumns[2])}, {80, 380, 1});

  folderLabel_ = MakeLabel(this, "标签1", {0, 336, 368, 40});
  folderButton_ = new QPushButton(Q(kChangeFolder), this);
  folderButton_->setObjectName("按钮2");
  folderButton_->setGeometry(384, 336, 80, 40);
  connect(folderButton_, &QPushButton::clicked, this, &ChapterWindow::ChangeDownloadFolder);

  downloadButton_ = new QPushButton(Q(kDownload), this);
  downloadButton_->setObjectName("按钮1");
  downloadButton_->setGeometry(0, 376, 120, 40);
  threadCaption_ = MakeLabel(this, "标签3", {120, 376, 72, 40}, Q(kThreads));
  threadCaption_->setAlignment(Qt::AlignCenter);
  threadSelector_ = new QComboBox(this);
  threadSelector_->setObjectName("组合框1");
  threadSelector_->setGeometry(192, 384, 72, 20);
  for (const char* count : kThreadCounts) threadSelector_->addItem(Q(count));
  // Index 2 of kThreadCounts, so a new window downloads with 15 threads.
  threadSelector_->setCurrentIndex(2);
  progressLabel_ = new ProgressLabel(Q(kNoDownload), this);
  progressLabel_->setObjectName("标签2");
  progressLabel_->setGeometry(264, 376, 200, 40);
  progressLabel_->setAlignment(Qt::AlignCenter);
  progressLabel_->setTextFormat(Qt::PlainText);  // chapter names from the site

  completionTimer_ = new QTimer(this);
  completionTimer_->setObjectName("时钟1");
  // Polls once a second, but only after StartDownload has started it.
  completionTimer_->setInterval(1000);
  connect(completionTimer_, &QTimer::timeout, this, &ChapterWindow::CheckCompletion);
  connect(downloadButton_, &QPushButton::clicked, this, &ChapterWindow::StartDownload);
  // One job for the window's whole life, held in a shared_ptr because the completion lambdas keep
  // it alive past the window.
  job_ = std::make_shared<download::DownloadJob>(services_.pool, services_.pageFetcher);

  menu_ = new QMenu(this);
  menu_->setObjectName("菜单");
  connect(menu_->addAction(Q(kReadOnline)), &QAction::triggered, this, &ChapterWindow::OpenReader);
  menu_->addSeparator();
  // Both kept in the settings file, and shown as it holds them now.
  formatMenu_ = menu_->addMenu(Q(kFormatMenu));
  FillChoiceMenu<download::BookFormat>(
      formatMenu_, kFormats, [this] { return BookFormat(); },
      [this](download::BookFormat format) { ChooseFormat(format); });
  scriptMenu_ = menu_->addMenu(Q(kScriptMenu));
  FillChoiceMenu<text::ChineseScript>(
      scriptMenu_, kScripts, [this] { return BookScript(); },
      [this](text::ChineseScript script) { ChooseScript(script); });
  connect(list_, &QWidget::customContextMenuRequested, this,
          [this](QPoint pos) { PopUpFor(list_, menu_, pos); });

  // Shows the settings' download root until a download picks its own folder.
  ShowFolder(services_.settings.DownloadRoot());
}

void ChapterWindow::Open(Services services, const SelectedBook& book, sources::SourceId source,
                         QWidget* parent, std::function<void(ChapterWindow*)> opened) {
  // Hidden until its list is there, as it would be had it waited for it.
  auto* window = new ChapterWindow(std::move(services), book, source, parent);
  // A source the rules do not know gets an empty window at once, with no fetch and no list.
  if (!sources::SourceExists(window->services_.rules, source)) {
    window->show();
    if (opened) opened(window);
    return;
  }
  // Built on the GUI thread and captured by value into the work run on the helper thread.
  const sources::SiteContext site{window->services_.pageFetcher, window->services_.hosts,
                                  window->services_.rules};
  window->services_.background.Run<sources::ChapterListOutcome>(
      window,
      [site, source, link = book.link] { return sources::SourceChapterList(site, source, link); },
      [window, opened = std::move(opened)](sources::ChapterListOutcome outcome) {
        window->FillList(std::move(outcome.rows));
        window->listComplete_ = outcome.complete;
        if (outcome.closeWindow) {
          // The owner and the message presenter are taken before delete, since the window and its
          // services_ go with it; the messages are then shown over the owner.
          QWidget* owner = window->parentWidget();
          MessagePresenter& messages = window->services_.messages;
          delete window;
          messages.ShowAll(owner, outcome.messages);
          // A null window tells the caller that the fetch closed the window.
          if (opened) opened(nullptr);
          return;
        }
        window->services_.messages.ShowAll(window, outcome.messages);
        window->show();
        if (opened) opened(window);
      });
}

// All items are built first and added in one call; the rows then move into chapters_, a shared
// constant list that reader windows opened from here hold too.
void ChapterWindow::FillList(std::vector<sources::ChapterRow> rows) {
  list_->clear();
  QList<QTreeWidgetItem*> items;
  items.reserve(static_cast<qsizetype>(rows.size()));
  for (const sources::ChapterRow& row : rows) {
    items.append(new QTreeWidgetItem({Q(row.number), Q(row.name), Q(row.link)}));
  }
  list_->addTopLevelItems(items);
  chapters_ = std::make_shared<const std::vector<sources::ChapterRow>>(std::move(rows));
}

ChapterWindow::~ChapterWindow() {
  // Chapters being fetched finish and are written; queued ones are dropped.
  job_->Abort();
}

void ChapterWindow::closeEvent(QCloseEvent* event) {
  completionTimer_->stop();
  // The timer is stopped first, so CheckCompletion cannot run after the job is aborted.
  job_->Abort();
  QWidget::closeEvent(event);
}

void ChapterWindow::DownloadInto(const std::string& folder, download::BookFormat format,
                                 std::optional<text::ChineseScript> script) {
  // The overrides stay for every later download from this window, and a folder override also marks
  // the order as an update.
  folderOverride_ = folder;
  formatOverride_ = format;
  scriptOverride_ = script;
  StartDownload();
}

void ChapterWindow::StartDownload() {
  // Enabled again when the download fails to start, ends without a question, or its merge or
  // decline has finished.
  downloadButton_->setEnabled(false);
  // Overrides from DownloadInto win; otherwise the settings are read now, so a change made since
  // the window opened is used.
  downloadFolder_ = folderOverride_.value_or(services_.settings.DownloadRoot());
  downloadFormat_ = formatOverride_.value_or(BookFormat());
  library::DownloadOrder order{.bookLink = book_.link,
                               .name = book_.name,
                               .author = book_.author,
                               .folder = downloadFolder_,
                               .threads = threadSelector_->currentText().toInt(),
                               .update = folderOverride_.has_value(),
                               .format = downloadFormat_,
                               .script = scriptOverride_.value_or(BookScript())};
  sources::ChapterListOutcome list;
  // The download gets its own copy of the rows; before the list has arrived it starts from an
  // empty one.
  if (chapters_) list.rows = *chapters_;
  list.complete = listComplete_;
  // The shelf is read at once: in WAL mode no writer holds a reader up.
  const std::optional<library::MergedBook> earlier =
      library::FindEarlierBook(config::ShelfPath(services_.settings.path()), source_, book_.link,
                               downloadFolder_, downloadFormat_);
  ShowFolder(downloadFolder_);
  // A new BookDownload for every download, on the window's one job; shared so the completion
  // lambdas can outlive the window.
  download_ = std::make_shared<library::BookDownload>(
      library::SiteServices{services_.pageFetcher, services_.coverFetcher, services_.hosts,
                            services_.rules, services_.settings.path()},
      *job_);

  // Workers hand the progress over and go on; the label takes the latest.
  QPointer<ProgressLabel> label = progressLabel_;
  // Called on worker threads: it only converts and posts, and the queued lambda checks the
  // QPointer on the GUI thread, so an update arriving after the label has gone is dropped.
  auto progress = [label](const download::DownloadJob::Progress& p) {
    const QString text = Q(p.text);
    // With no total yet the bar shows empty rather than dividing by zero; 30 handled of 120, for
    // example, gives 0.25.
    const double fraction = p.total > 0 ? static_cast<double>(p.handled) / p.total : 0;
    QMetaObject::invokeMethod(
        label,
        [label, text, fraction] {
          if (!label) return;
          label->setText(text);
          label->SetFraction(fraction);
        },
        Qt::QueuedConnection);
  };
  const bool started =
      download_->Start(source_, order, list, earlier ? &*earlier : nullptr, progress);
  // The report's messages are shown whether or not the download started, so a failure to start is
  // explained.
  services_.messages.ShowAll(this, download_->report().messages);
  if (!started) {
    downloadButton_->setEnabled(true);
    return;
  }
  // The download goes on while the user reads this; its end is looked for
  // only afterwards, so that the question at the end comes after it.
  if (job_->KeptChapters() > 0) {
    services_.messages.Show(
        this, {"已下载 " + std::to_string(job_->KeptChapters()) + " 章，继续下载其余 " +
                   std::to_string(job_->ChaptersToFetch()) + " 章",
               common::kSystemTitle, common::MessageIcon::kInformation});
  }
  completionTimer_->start();
}

void ChapterWindow::CheckCompletion() {
  // Waits while a merge runs or the job still has work; the timer keeps calling until both are
  // done.
  if (merging_ || !job_->IsIdle()) return;
  // Finish runs once per download: the timer stops right after it, before any message box below
  // can run an event loop that lets the timer fire again.
  const download::DownloadJob::Completion completion = download_->Finish();
  completionTimer_->stop();
  progressLabel_->setText(Q(kNoDownload));
  progressLabel_->SetFraction(0);
  // With no question to ask, the download ends here with its message and the button comes back.
  if (!completion.ask) {
    downloadButton_->setEnabled(true);
    services_.messages.Show(this, completion.message);
    return;
  }
  const bool merge = services_.messages.Show(this, completion.message, true);
  // What comes after the merge, or at once when the user declined it; the
  // book opens even when this window has gone meanwhile, and goes on the
  // shelf.
  auto finish = [window = QPointer<ChapterWindow>(this), &messages = services_.messages,
                 &background = services_.background, openFile = services_.openFile,
                 shelfPath = config::ShelfPath(services_.settings.path()), job = job_,
                 download = download_](const common::Messages& merged) {
    // Only the window's own state goes through the QPointer; everything else was captured, so this
    // part also runs after the window has gone, with a null parent for the messages.
    if (window) {
      window->merging_ = false;
      window->downloadButton_->setEnabled(true);
    }
    messages.ShowAll(window, merged);
    const std::string book = job->BookPath();
    // The book is opened only if a file exists at the job's book path.
    if (QFileInfo::exists(Q(book))) openFile(book);
    // Off the GUI thread: another program may hold the shelf a moment.
    background.Run<std::string>(
        &background,
        [shelfPath, job, download] {
          // The receiver is the BackgroundWork itself, not the window, so the shelf is written and
          // its error shown even after the window closes; kAnswered keeps input running meanwhile.
          download->Record(shelfPath);
          return download->report().shelfError;
        },
        [window, &messages, shelfPath](const std::string& error) {
          // Only a non-empty error text is reported.
          if (error.empty()) return;
          messages.Show(window, {"无法记入书架：" + shelfPath + "\n" + error, common::kSystemTitle,
                                 common::MessageIcon::kError});
        },
        BackgroundWork::Input::kAnswered);
  };
  if (!merge) {
    // Declining still runs finish with no messages, so the book is opened and recorded just as
    // after a merge.
    download_->Decline();
    finish({});
    return;
  }
  // A long book, or an EPUB's cover fetch, takes a moment: the windows keep
  // painting meanwhile, and the download button waits for the merge.
  merging_ = true;
  services_.background.Run<common::Messages>(
      &services_.background,
      [job = job_, download = download_] {
        // Merge appends to the report's messages; only those it added are returned, counted from
        // the size before it: 3 before and 5 after returns the last 2.
        const std::size_t before = download->report().messages.size();
        download->Merge();
        const common::Messages& all = download->report().messages;
        return common::Messages(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
      },
      std::move(finish));
}

void ChapterWindow::OpenReader() {
  const QList<QTreeWidgetItem*> selected = list_->selectedItems();
  // Nothing selected opens nothing.
  if (selected.isEmpty()) return;
  // The reader shares the chapter list and starts at the first selected row's index.
  auto* reader = new ReaderWindow(
      {services_.pageFetcher, services_.voice, services_.messages, services_.desktopFolder,
       services_.skinFolder, services_.background, services_.rules},
      chapters_, list_->indexOfTopLevelItem(selected.first()), source_);
  emit readerOpened(reader);
}

download::BookFormat ChapterWindow::BookFormat() const {
  // A missing or unrecognised stored value falls back to text.
  return download::ParseBookFormat(services_.settings.StoredBookFormat())
      .value_or(download::BookFormat::kText);
}

void ChapterWindow::ChooseFormat(download::BookFormat format) {
  // Any format other than EPUB is stored as txt.
  const std::size_t index = format == download::BookFormat::kEpub ? 1 : 0;
  if (const storage::WriteResult saved = services_.settings.SetBookFormat(kFormatNames[index]);
      !saved) {
    services_.messages.Show(this, config::SettingsNotSaved(services_.settings.path(), saved));
  }
}

text::ChineseScript ChapterWindow::BookScript() const {
  // A missing or unrecognised stored value falls back to no conversion.
  return text::ParseScriptConversion(services_.settings.StoredBookScript())
      .value_or(text::ChineseScript::kAsWritten);
}

void ChapterWindow::ChooseScript(text::ChineseScript script) {
  if (const storage::WriteResult saved =
          services_.settings.SetBookScript(text::ScriptConversionName(script));
      !saved) {
    services_.messages.Show(this, config::SettingsNotSaved(services_.settings.path(), saved));
  }
}

void ChapterWindow::ShowFolder(const std::string& folder) {
  folderLabel_->setText(Q(kFolderPrefix) + Q(folder));
}

void ChapterWindow::ChangeDownloadFolder() {
  std::string folder =
      services_.chooseFolder(this, kFolderDialogTitle, services_.settings.DownloadRoot());
  // A cancelled dialog keeps the folder the user had.
  if (folder.empty()) return;
  // Converted to the platform's separators before it is stored and shown.
  folder = QDir::toNativeSeparators(Q(folder)).toStdString();
  // Used for this window's downloads even when it cannot be remembered.
  const storage::WriteResult saved = services_.settings.SetDownloadRoot(folder);
  ShowFolder(folder);
  if (!saved) {
    services_.messages.Show(this, config::SettingsNotSaved(services_.settings.path(), saved));
  }
}

}  // namespace gui
