/*
 * Shows the shelf as a list and runs its buttons: continue reading, check for updates, download
 * new chapters, open the folder and remove a book. Every read or write of the shelf file runs
 * through BackgroundWork, and each answer comes back to this window; Reload fills `books_`, whose
 * order matches the list's rows, so a row index is also an index into `books_`. A ticket drops
 * loads that a later Reload has overtaken. ContinueReading builds the chapter list in the
 * background and then opens a ReaderWindow. CheckUpdates walks a copy of the books and posts its
 * progress to the status label.
 */
#include "gui/shelf_window.h"

#include <QEvent>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTreeWidget>
#include <algorithm>
#include <ctime>
#include <memory>
#include <optional>

#include "config/settings_file.h"
#include "gui/background_work.h"
#include "gui/message_presenter.h"
#include "gui/outer_size.h"
#include "gui/plain_label.h"
#include "gui/program_services.h"
#include "gui/reader_window.h"
#include "gui/report_list.h"
#include "gui/texts.h"
#include "library/shelf_books.h"
#include "library/shelf_records.h"
#include "sources/book_source.h"

namespace gui {
namespace {

const char* const kTitle = "书架";
// The order here is the order of the cells Fill builds for each row and of the widths given to
// MakeReportList.
const char* const kColumns[] = {"书名", "作者", "书源", "章节", "新章节", "可疑章节", "上次阅读"};
const char* const kRead = "继续阅读";
const char* const kCheck = "检查更新";
const char* const kDownload = "下载新章节";
const char* const kFolder = "打开文件夹";
const char* const kRemove = "移出书架";
const char* const kNotRead = "未读";
const char* const kChoose = "请先选择一本书！";
const char* const kCannotRead = "无法读取书架：";
const char* const kCannotWrite = "无法写入书架：";
const char* const kChecked = "检查完毕：";
const char* const kWithNew = " 本书有新章节";
const char* const kCannotCheck = "以下书籍无法检查更新：";
const char* const kNoChapters = "这本书没有章节。";

// The shelf read in the background.
struct ShelfRead {
  std::vector<shelf::ShelfBook> books;
  std::string error;
};

// What a check of every book found.
struct CheckOutcome {
  int withNew = 0;                    // books with new chapters
  std::vector<std::string> problems;  // "NAME：why" for each book not checked
};

// A shelf book made ready for the reader.
struct OpenBook {
  // A null `book.chapters` means no reader is opened, and `messages` says why.
  ReaderWindow::ShelfBook book;
  int row = 0;
  common::Messages messages;  // why it cannot be read, when it cannot
};

}  // namespace

// A top-level window that deletes itself when closed; the shelf file's path is derived from the
// settings file's path.
ShelfWindow::ShelfWindow(ProgramServices& services, DownloadNew downloadNew)
    : QWidget(nullptr, Qt::Window),
      services_(services),
      downloadNew_(std::move(downloadNew)),
      shelfPath_(config::ShelfPath(services.settings.path())) {
  setAttribute(Qt::WA_DeleteOnClose);
  setObjectName("窗口");
  setWindowTitle(Q(kTitle));
  KeepOuterSize(this, {760, 460});

  QStringList headings;
  for (const char* heading : kColumns) headings << Q(heading);
  list_ = MakeReportList(this, "超级列表框1", {0, 0, 755, 400}, headings,
                         {200, 100, 100, 80, 60, 70, 140});
  connect(list_, &QTreeWidget::itemDoubleClicked, this, [this] { ContinueReading(); });

  // Lays the buttons out in a row at y 410, 115 wide and 120 apart: x = 5, 125, 245, 365, 485.
  const auto button = [this](const char* name, const char* text, int x,
                             void (ShelfWindow::*action)()) {
    auto* made = new QPushButton(Q(text), this);
    made->setObjectName(name);
    made->setGeometry(x, 410, 115, 40);
    connect(made, &QPushButton::clicked, this, action);
    return made;
  };
  read_ = button("按钮1", kRead, 5, &ShelfWindow::ContinueReading);
  check_ = button("按钮2", kCheck, 125, &ShelfWindow::CheckUpdates);
  download_ = button("按钮3", kDownload, 245, &ShelfWindow::DownloadNewChapters);
  folder_ = button("按钮4", kFolder, 365, &ShelfWindow::OpenFolder);
  remove_ = button("按钮5", kRemove, 485, &ShelfWindow::RemoveBook);
  status_ = MakeLabel(this, "标签1", {605, 410, 150, 40});
  status_->setWordWrap(true);
  // Reload only starts the read, so the window shows before its rows arrive.
  Reload();
  show();
}

void ShelfWindow::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // Back from a download or the reader: the shelf may have changed.
  if (event->type() == QEvent::ActivationChange && isActiveWindow() && !checking_) Reload();
}

void ShelfWindow::Reload() {
  // Each load takes a new ticket. If loads 1 and 2 are both pending and load 1 answers last, 1 !=
  // 2 and its answer is dropped.
  const int ticket = ++loadTicket_;
  services_.background.Run<ShelfRead>(
      this,
      [path = shelfPath_] {
        ShelfRead read;
        library::ShelfProblem problem;
        read.books = library::ShelfBooks(path, problem).value_or(std::vector<shelf::ShelfBook>{});
        read.error = problem.reason;
        return read;
      },
      [this, ticket](ShelfRead read) {
        if (ticket != loadTicket_) return;
        if (!read.error.empty()) status_->setText(Q(kCannotRead + read.error));
        Fill(std::move(read.books));
      },
      BackgroundWork::Input::kAnswered);
}

void ShelfWindow::Fill(std::vector<shelf::ShelfBook> books) {
  // The selected book's id is taken before `books_` is replaced, because the pointer points into
  // the old vector.
  const shelf::ShelfBook* selected = SelectedBook();
  const std::int64_t keep = selected ? selected->id : 0;
  books_ = std::move(books);
  list_->clear();
  QList<QTreeWidgetItem*> items;
  QTreeWidgetItem* current = nullptr;
  for (const shelf::ShelfBook& book : books_) {
    // The last-read column shows "第 N 章" with the saved chapter number, or kNotRead when the book
    // has no saved reading.
    const std::string read =
        book.read ? "第 " + std::to_string(book.read->chapter) + " 章" : std::string(kNotRead);
    auto* item = new QTreeWidgetItem(QStringList{
        Q(book.name), Q(book.author), Q(sources::SourceName(services_.rules, book.source)),
        Q(std::to_string(book.downloaded) + "/" + std::to_string(book.chapters)),
        QString::number(book.newChapters), QString::number(book.suspects), Q(read)});
    if (book.id == keep) current = item;
    items.push_back(item);
  }
  list_->addTopLevelItems(items);
  // If the book selected before is no longer on the shelf, no row is made current.
  if (current) list_->setCurrentItem(current);
}

const shelf::ShelfBook* ShelfWindow::SelectedBook() const {
  const QList<QTreeWidgetItem*> selected = list_->selectedItems();
  if (selected.isEmpty()) return nullptr;
  const int row = list_->indexOfTopLevelItem(selected.first());
  // Items were added in `books_` order, so the item's top-level index is the book's index.
  return row >= 0 && row < static_cast<int>(books_.size()) ? &books_[static_cast<std::size_t>(row)]
                                                           : nullptr;
}

const shelf::ShelfBook* ShelfWindow::ChosenBook() {
  const shelf::ShelfBook* selected = SelectedBook();
  if (!selected) {
    services_.messages.Show(this, {kChoose, common::kSystemTitle, common::MessageIcon::kStop});
  }
  return selected;
}

void ShelfWindow::ContinueReading() {
  const shelf::ShelfBook* selected = ChosenBook();
  if (!selected) return;
  const sources::SiteContext site{services_.pageFetcher, services_.hosts, services_.rules};
  services_.background.Run<OpenBook>(
      this,
      [path = shelfPath_, book = *selected, site] {
        OpenBook open;
        open.book.shelfPath = path;
        open.book.id = book.id;
        open.book.bookPath = book.book;
        // An unrecognised format name falls back to plain text.
        open.book.format =
            download::ParseBookFormat(book.format).value_or(download::BookFormat::kText);
        std::vector<sources::ChapterRow> rows;
        library::ShelfProblem problem;
        const std::optional<std::vector<shelf::ShelfChapter>> contents =
            library::ShelfContents(path, book.id, problem);
        // A failed or empty contents read both lead to the site's chapter list.
        if (contents && !contents->empty()) {
          // A merged book: its own list, and its chapters from its file.
          for (const shelf::ShelfChapter& chapter : *contents) {
            if (chapter.part) {
              // Parts are keyed by the row's index in the list, which is the key ShelfBook::parts
              // expects.
              open.book.parts.emplace(static_cast<int>(rows.size()),
                                      library::BookPartOf(*chapter.part));
            }
            rows.push_back({.number = std::to_string(chapter.number),
                            .name = chapter.name,
                            .link = chapter.link});
          }
        } else {
          // Never merged: the site's list.
          sources::ChapterListOutcome list =
              sources::SourceChapterList(site, book.source, book.link);
          open.messages = std::move(list.messages);
          // When the source asks for the window to close, `chapters` stays null and only the
          // messages are shown.
          if (list.closeWindow) return open;
          rows = std::move(list.rows);
        }
        if (rows.empty()) {
          open.messages.push_back({kNoChapters, common::kSystemTitle, common::MessageIcon::kStop});
          return open;
        }
        if (book.read) {
          // The saved chapter is 1-based. With 150 rows, a saved chapter 200 opens row 149, and
          // its position is dropped because 149 != 199; the same happens for chapter 0, which
          // clamps to row 0.
          open.row = std::clamp(book.read->chapter - 1, 0, static_cast<int>(rows.size()) - 1);
          if (open.row == book.read->chapter - 1) open.book.position = book.read->position;
        }
        open.book.chapters =
            std::make_shared<const std::vector<sources::ChapterRow>>(std::move(rows));
        return open;
      },
      [this, source = selected->source](OpenBook open) {
        // The messages are shown even when the reader does open.
        services_.messages.ShowAll(this, open.messages);
        if (!open.book.chapters) return;
        auto* reader = new ReaderWindow(
            {services_.pageFetcher, services_.voice, services_.messages, services_.desktopFolder,
             services_.skinFolder, services_.background, services_.rules},
            std::move(open.book), open.row, source);
        // The reader is created without a parent and handed on through readerOpened.
        emit readerOpened(reader);
      });
}

void ShelfWindow::CheckUpdates() {
  // Does nothing while a check is running or when the shelf is empty.
  if (checking_ || books_.empty()) return;
  checking_ = true;
  check_->setEnabled(false);
  const int total = static_cast<int>(books_.size());
  status_->setText(Q(std::string(kCheck) + " 0/" + std::to_string(total)));
  // Progress updates are posted from the background loop, so a guarded pointer lets them skip a
  // label that has been destroyed.
  QPointer<QLabel> label = status_;
  const sources::SiteContext site{services_.pageFetcher, services_.hosts, services_.rules};
  services_.background.Run<CheckOutcome>(
      this,
      [path = shelfPath_, books = books_, site, label, total] {
        CheckOutcome outcome;
        std::vector<std::string>& problems = outcome.problems;
        library::ShelfProblem problem;
        const std::unique_ptr<shelf::Shelf> opened = library::OpenShelf(path, true, problem);
        std::string& error = problem.reason;
        if (!opened) {
          problems.push_back(kCannotRead + error);
          return outcome;
        }
        int done = 0;
        for (const shelf::ShelfBook& book : books) {
          const sources::ChapterListOutcome list =
              sources::SourceChapterList(site, book.source, book.link);
          const std::optional<std::vector<shelf::ShelfChapter>> contents =
              opened->Contents(book.id, error);
          // A book cannot be checked when its list failed, was empty or incomplete, or its merged
          // contents could not be read. The reason is the list's last message, or kNoChapters,
          // replaced by the read error when contents failed.
          if (list.closeWindow || list.rows.empty() || !list.complete || !contents) {
            std::string why =
                list.messages.empty() ? std::string(kNoChapters) : list.messages.back().text;
            if (!contents) why = kCannotRead + error;
            problems.push_back(book.name + "：" + why);
          } else {
            // `withNew` counts books that have new chapters, not chapters.
            const int fresh =
                library::NewChapters(book, library::MergedBookOf(book, *contents), list.rows);
            outcome.withNew += fresh > 0 ? 1 : 0;
            // A failed record is reported only when it leaves a reason in `error`.
            if (!opened->RecordCheck(book.id, static_cast<int>(list.rows.size()), fresh,
                                     static_cast<std::int64_t>(std::time(nullptr)), error) &&
                !error.empty()) {
              problems.push_back(book.name + "：" + kCannotWrite + error);
            }
          }
          const QString text =
              Q(std::string(kCheck) + " " + std::to_string(++done) + "/" + std::to_string(total));
          // The label is the context object, so with a queued connection the update runs in the
          // label's thread, e.g. "检查更新 3/10".
          QMetaObject::invokeMethod(
              label,
              [label, text] {
                if (label) label->setText(text);
              },
              Qt::QueuedConnection);
        }
        return outcome;
      },
      [this](CheckOutcome outcome) {
        checking_ = false;
        check_->setEnabled(true);
        status_->setText(Q(kChecked + std::to_string(outcome.withNew) + kWithNew));
        // Reloading shows the counts the check has just recorded.
        Reload();
        if (outcome.problems.empty()) return;
        // One problem per line under the heading.
        std::string text = kCannotCheck;
        for (const std::string& line : outcome.problems) text += "\n" + line;
        services_.messages.Show(this, {text, common::kSystemTitle, common::MessageIcon::kError});
      },
      BackgroundWork::Input::kAnswered);
}

void ShelfWindow::DownloadNewChapters() {
  const shelf::ShelfBook* selected = ChosenBook();
  if (!selected) return;
  // The chosen book goes to the callback given to the constructor.
  downloadNew_(*selected);
}

void ShelfWindow::OpenFolder() {
  const shelf::ShelfBook* selected = ChosenBook();
  if (!selected) return;
  services_.openFile(selected->folder);
}

void ShelfWindow::RemoveBook() {
  const shelf::ShelfBook* selected = ChosenBook();
  if (!selected) return;
  services_.background.Run<std::string>(
      this,
      [path = shelfPath_, id = selected->id] {
        library::ShelfProblem problem;
        // Only the problem's reason is returned; the shelf is reloaded whether or not the removal
        // worked.
        library::RemoveFromShelf(path, id, problem);
        return problem.reason;
      },
      [this](const std::string& error) {
        if (!error.empty()) {
          services_.messages.Show(this, {kCannotWrite + shelfPath_ + "\n" + error,
                                         common::kSystemTitle, common::MessageIcon::kError});
        }
        Reload();
      });
}

}  // namespace gui
