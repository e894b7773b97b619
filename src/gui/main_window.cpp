#include "gui/main_window.h"

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QComboBox>
#include <QEvent>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QTreeWidget>

#include "config/settings_file.h"
#include "gui/background_work.h"
#include "gui/fonts.h"
#include "gui/message_presenter.h"
#include "gui/outer_size.h"
#include "gui/plain_label.h"
#include "gui/program.h"
#include "gui/report_list.h"
#include "gui/skin_loader.h"
#include "gui/texts.h"
#include "sources/book_source.h"
#include "web/cover_fetcher.h"
#include "web/page_fetcher.h"
#include "web/winhttp_fetcher.h"

namespace gui {
namespace {

// The window's own texts.
const char* const kCredit = "By：Nadrel";
const char* const kPlaceholder = sources::kSearchHint;
const char* const kSearch = "搜索";
const char* const kHotList = "没书看？点点我试试";
const char* const kShelf = "书架";
const char* const kSkinCaption = "选择皮肤";
const char* const kColumns[] = {"序号", "书名", "作者", "链接"};
const char* const kViewChapters = "查看章节";
const char* const kBookDetails = "书籍详情";
const char* const kCopyLink = "复制链接";
const char* const kNoChapters = "章节不存在！";
// The source selector's item after the ten sources: all of them at once.
const char* const kAllSources = "全部书源";
const char* const kLinkCopied = "链接复制成功，可在浏览器中打开！";
const char* const kSkinNames[] = {"彩虹",   "中国风", "Mac",    "Areo",  "积木", "Win10",
                                  "FlatUI", "Dogmax", "QQTalk", "Photo", "助手", "金属灰"};

// The placeholder's grey, or the entry's black: in the box's palette, and as
// the property "placeholder" that a skin's style sheet may style instead.
void SetPlaceholderLook(QLineEdit* box, bool placeholder) {
  QPalette palette = box->palette();
  palette.setColor(QPalette::Text, placeholder ? QColor(128, 128, 128) : QColor(Qt::black));
  box->setPalette(palette);
  box->setProperty("placeholder", placeholder);
  box->style()->unpolish(box);
  box->style()->polish(box);
}

// What "书籍详情" fetches: the details page and the cover it names.
struct DetailsFetch {
  sources::DetailsOutcome outcome;
  std::string cover;
};

}  // namespace

MainWindow::MainWindow(ProgramServices& services, QWidget* parent)
    : QWidget(parent), services_(services) {
  setObjectName("窗口");
  setWindowTitle(Q(kProgramTitle));
  KeepOuterSize(this, {880, 570});
  move(50, 50);

  credit_ = MakeLabel(this, "标签2", {0, 8, 175, 40}, Q(kCredit));
  credit_->setAlignment(Qt::AlignCenter);

  searchBox_ = new QLineEdit(this);
  searchBox_->setObjectName("编辑框1");
  searchBox_->setGeometry(175, 8, 500, 40);
  searchBox_->installEventFilter(this);
  connect(searchBox_, &QLineEdit::returnPressed, this, &MainWindow::StartSearch);

  searchButton_ = new QPushButton(Q(kSearch), this);
  searchButton_->setObjectName("按钮1");
  searchButton_->setGeometry(675, 8, 80, 40);
  connect(searchButton_, &QPushButton::clicked, this, &MainWindow::StartSearch);

  sourceSelector_ = new QComboBox(this);
  sourceSelector_->setObjectName("组合框1");
  sourceSelector_->setGeometry(755, 8, 120, 32);
  // Each item holds its source as text: a number, or a rule source's key.
  for (const sources::SourceRow& row : sources::AllSources()) {
    sourceSelector_->addItem(Q(row.name), QString::number(row.number));
  }
  if (services_.rules) {
    for (const sources::RuleSource& rule : services_.rules->sources) {
      sourceSelector_->addItem(Q(rule.name), Q(rule.key));
    }
  }
  sourceSelector_->addItem(Q(kAllSources));
  sourceSelector_->setCurrentIndex(1);
  sourceSelector_->installEventFilter(this);

  resultList_ = MakeReportList(this, "超级列表框1", {0, 48, 875, 440},
                               {Q(kColumns[0]), Q(kColumns[1]), Q(kColumns[2]), Q(kColumns[3])},
                               {80, 500, 290, 1});

  menu_ = new QMenu(this);
  menu_->setObjectName("菜单");
  connect(menu_->addAction(Q(kViewChapters)), &QAction::triggered, this, &MainWindow::ShowChapters);
  connect(menu_->addAction(Q(kBookDetails)), &QAction::triggered, this, &MainWindow::ShowDetails);
  connect(menu_->addAction(Q(kCopyLink)), &QAction::triggered, this, &MainWindow::CopyLink);
  connect(resultList_, &QWidget::customContextMenuRequested, this,
          [this](QPoint pos) { PopUpFor(resultList_, menu_, pos); });

  group_ = new QGroupBox(this);
  group_->setObjectName("分组框1");
  group_->setGeometry(-5, 488, 890, 50);
  hotListButton_ = new QPushButton(Q(kHotList), group_);
  hotListButton_->setObjectName("超级按钮1");
  hotListButton_->setGeometry(5, 8, 200, 40);
  connect(hotListButton_, &QPushButton::clicked, this, &MainWindow::OpenHotList);
  // In the row's free middle, the Part's controls where they are.
  shelfButton_ = new QPushButton(Q(kShelf), group_);
  shelfButton_->setObjectName("超级按钮2");
  shelfButton_->setGeometry(215, 8, 120, 40);
  connect(shelfButton_, &QPushButton::clicked, this, &MainWindow::OpenShelf);
  skinCaption_ = MakeLabel(group_, "标签1", {650, 8, 100, 40}, Q(kSkinCaption));
  skinSelector_ = new QComboBox(group_);
  skinSelector_->setObjectName("组合框2");
  skinSelector_->setGeometry(750, 8, 130, 41);
  for (const char* name : kSkinNames) skinSelector_->addItem(Q(name));
  // The stored choice, shown without counting as the user's: nothing is
  // written back.
  skinSelector_->setCurrentIndex(
      config::SkinIndexFromText(services_.settings.SkinText(), skinSelector_->count()));
  connect(skinSelector_, &QComboBox::activated, this, [this](int index) {
    LoadSkin(services_.skinFolder, index);
    // Kept whether or not the skin could be applied.
    if (const storage::WriteResult saved = services_.settings.SetSkinIndex(index); !saved) {
      services_.messages.Show(this, config::SettingsNotSaved(services_.settings.path(), saved));
    }
  });

  // The placeholder shows while the box is unfocused, so the list starts
  // with the focus.
  searchBox_->setText(Q(kPlaceholder));
  searchBox_->setFont(HeiFont(12));
  SetPlaceholderLook(searchBox_, true);
  setTabOrder(resultList_, searchBox_);
  resultList_->setFocus();

  // The stored skin, for every window from now on.
  LoadSkin(services_.skinFolder, skinSelector_->currentIndex());
}

void MainWindow::HidePlaceholder() {
  if (searchBox_->text() != Q(kPlaceholder)) return;
  searchBox_->clear();
  searchBox_->setFont(HeiFont(16));
  SetPlaceholderLook(searchBox_, false);
}

void MainWindow::ShowPlaceholder() {
  if (!searchBox_->text().isEmpty()) return;
  searchBox_->setText(Q(kPlaceholder));
  searchBox_->setFont(HeiFont(12));
  SetPlaceholderLook(searchBox_, true);
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
  if (watched == searchBox_) {
    if (event->type() == QEvent::FocusIn) HidePlaceholder();
    if (event->type() == QEvent::FocusOut) ShowPlaceholder();
  } else if (watched == sourceSelector_ && event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
      StartSearch();
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

void MainWindow::StartSearch() {
  // A search started while one runs replaces it: the older answer is
  // dropped, and a rule source's pages still to come are not fetched.
  const int ticket = ++searchTicket_;
  CancelSearch();
  resultList_->clear();
  const QString text = searchBox_->text();
  if (sources::IsBlankQuery(text.toStdString())) return;
  // The search's work holds the flag its context points at (`cancel`
  // below), which the window may drop first.
  searchCancel_ = std::make_shared<std::atomic<bool>>(false);
  const sources::SearchContext searchContext{services_.pageFetcher, services_.winHttpFetcher,
                                             services_.hosts, services_.rules, searchCancel_.get()};
  if (sourceSelector_->currentIndex() == sourceSelector_->count() - 1) {
    source_ = {};  // each row keeps its own
    services_.background.Run<std::vector<sources::SourceSearchOutcome>>(
        this,
        [searchContext, query = text.toStdString(), cancel = searchCancel_] {
          return sources::SearchEverySource(searchContext, query);
        },
        [this, ticket](std::vector<sources::SourceSearchOutcome> outcomes) {
          if (ticket == searchTicket_) ShowAllResults(outcomes);
        });
    return;
  }
  const std::optional<sources::SourceId> chosen =
      sources::ParseSourceId(sourceSelector_->currentData().toString().toStdString());
  if (!chosen || !sources::SourceExists(services_.rules, *chosen)) return;
  const sources::SourceId source = *chosen;
  source_ = source;
  const sources::SourceRow* row = source.IsRule() ? nullptr : sources::FindSource(source.number);

  // A rule source's results may come over many pages: the window answers
  // meanwhile, so that the user can search again or close it.
  services_.background.Run<sources::SearchOutcome>(
      this,
      [searchContext, source, query = text.toStdString(), cancel = searchCancel_] {
        return sources::SearchSource(searchContext, source, query);
      },
      [this, ticket, source](sources::SearchOutcome outcome) {
        if (ticket != searchTicket_) return;
        ShowResults(source, outcome.rows);
        services_.messages.ShowAll(this, outcome.messages);
      },
      source.IsRule() || (row && row->windowRunsDuringSearch) ? BackgroundWork::Input::kAnswered
                                                              : BackgroundWork::Input::kHeld);
}

void MainWindow::CancelSearch() {
  if (searchCancel_) searchCancel_->store(true);
  searchCancel_.reset();
}

void MainWindow::ShowAllResults(const std::vector<sources::SourceSearchOutcome>& outcomes) {
  QList<QTreeWidgetItem*> items;
  std::string said;  // what the sources had to say, a line each
  for (const sources::SourceSearchOutcome& each : outcomes) {
    const std::string name = sources::SourceName(services_.rules, each.source);
    if (name.empty()) continue;
    for (const sources::SearchResultRow& row : each.outcome.rows) {
      auto* item = new QTreeWidgetItem(
          {Q(name + "·" + row.number), Q(row.name), Q(row.author), Q(row.link)});
      item->setData(0, Qt::UserRole, Q(each.source.Text()));
      items.append(item);
    }
    for (const common::Message& message : each.outcome.messages) {
      // A source that found nothing is no news when others found books.
      if (message.text == sources::kNothingFound) continue;
      said += name + "：" + message.text + "\n";
    }
  }
  resultList_->addTopLevelItems(items);
  if (!said.empty()) {
    said.pop_back();
    services_.messages.Show(this, {said, "", common::MessageIcon::kInformation});
  } else if (items.isEmpty()) {
    services_.messages.Show(this, {sources::kNothingFound, "", common::MessageIcon::kError});
  }
}

void MainWindow::ShowResults(const sources::SourceId& source,
                             const std::vector<sources::SearchResultRow>& rows) {
  source_ = source;
  QList<QTreeWidgetItem*> items;
  items.reserve(static_cast<qsizetype>(rows.size()));
  for (const sources::SearchResultRow& row : rows) {
    auto* item = new QTreeWidgetItem({Q(row.number), Q(row.name), Q(row.author), Q(row.link)});
    item->setData(0, Qt::UserRole, Q(source.Text()));
    items.append(item);
  }
  resultList_->addTopLevelItems(items);
}

sources::SourceId MainWindow::CurrentRowSource() const {
  const QList<QTreeWidgetItem*> selected = resultList_->selectedItems();
  if (selected.isEmpty()) return source_;
  const QVariant source = selected.first()->data(0, Qt::UserRole);
  if (!source.isValid()) return source_;
  return sources::ParseSourceId(source.toString().toStdString()).value_or(source_);
}

std::string MainWindow::CurrentRowText(Column column) const {
  const QList<QTreeWidgetItem*> selected = resultList_->selectedItems();
  if (selected.isEmpty()) return {};
  return selected.first()->text(static_cast<int>(column)).toStdString();
}

void MainWindow::ShowChapters() {
  selectedBook_ = {CurrentRowText(Column::kLink), CurrentRowText(Column::kName),
                   CurrentRowText(Column::kAuthor)};
  const SelectedBook& book = selectedBook_;
  if (book.link.empty() || book.name.empty() || book.author.empty()) {
    services_.messages.Show(this, {kNoChapters, common::kSystemTitle, common::MessageIcon::kError});
    return;
  }
  ChapterWindow::Open(ChapterServices(), book, CurrentRowSource(), this,
                      [this](ChapterWindow* window) { emit chapterWindowOpened(window); });
}

ChapterWindow::Services MainWindow::ChapterServices() const {
  return {.pageFetcher = services_.pageFetcher,
          .coverFetcher = services_.coverFetcher,
          .hosts = services_.hosts,
          .pool = services_.pool,
          .settings = services_.settings,
          .messages = services_.messages,
          .chooseFolder = services_.chooseFolder,
          .openFile = services_.openFile,
          .voice = services_.voice,
          .desktopFolder = services_.desktopFolder,
          .skinFolder = services_.skinFolder,
          .background = services_.background,
          .rules = services_.rules};
}

void MainWindow::ShowDetails() {
  const sources::SourceId source = CurrentRowSource();
  if (!sources::SourceExists(services_.rules, source)) return;
  const int ticket = ++detailsTicket_;
  const sources::SiteContext site{services_.pageFetcher, services_.hosts, services_.rules};
  services_.background.Run<DetailsFetch>(
      this,
      [site, &covers = services_.coverFetcher, source, link = CurrentRowText(Column::kLink),
       name = CurrentRowText(Column::kName), author = CurrentRowText(Column::kAuthor)] {
        DetailsFetch fetch{sources::SourceDetails(site, source, link, name, author), {}};
        if (fetch.outcome.openWindow) {
          fetch.cover = sources::SourceCover(covers, source, fetch.outcome.details.coverLink);
        }
        return fetch;
      },
      [this, ticket](DetailsFetch fetch) {
        if (ticket != detailsTicket_) return;
        services_.messages.ShowAll(this, fetch.outcome.messages);
        if (!fetch.outcome.openWindow) return;
        if (!bookInfo_) {
          bookInfo_ = new BookInfoWindow();
          // Over the middle of this window: it has no frame to drag it by.
          bookInfo_->move(frameGeometry().center() - bookInfo_->rect().center());
        }
        bookInfo_->ShowDetails(fetch.outcome.details, fetch.cover);
        bookInfo_->show();
        bookInfo_->raise();
        bookInfo_->activateWindow();
      });
}

void MainWindow::OpenHotList() {
  // One hot list at a time: a second press brings the open one forward.
  if (hotList_) {
    hotList_->raise();
    hotList_->activateWindow();
    return;
  }
  hotList_ = new HotListWindow({.pageFetcher = services_.pageFetcher,
                                .coverFetcher = services_.coverFetcher,
                                .hosts = services_.hosts,
                                .messages = services_.messages,
                                .background = services_.background,
                                .search = [this](const std::string& name) { SearchFor(name); }});
}

void MainWindow::OpenShelf() {
  if (shelf_) {
    shelf_->raise();
    shelf_->activateWindow();
    return;
  }
  shelf_ = new ShelfWindow(services_, [this](const shelf::ShelfBook& book) {
    ChapterWindow::Open(
        ChapterServices(), {book.link, book.name, book.author}, book.source, this,
        [this, folder = book.folder, format = book.format,
         script = book.script](ChapterWindow* window) {
          emit chapterWindowOpened(window);
          if (!window) return;
          // A book keeps its format and script; one whose
          // script the shelf does not know takes the settings'.
          window->DownloadInto(
              folder, download::ParseBookFormat(format).value_or(download::BookFormat::kText),
              script.empty() ? std::nullopt : text::ParseScriptConversion(script));
        });
  });
}

void MainWindow::SearchFor(const std::string& name) {
  HidePlaceholder();
  searchBox_->setText(Q(name));
  StartSearch();
  raise();
  activateWindow();
  searchBox_->setFocus();
}

MainWindow::~MainWindow() {
  CancelSearch();
}

void MainWindow::closeEvent(QCloseEvent* event) {
  // What a search or the details still bring is not shown any more, and a
  // search still running ends: the program waits for its work when it ends.
  ++searchTicket_;
  ++detailsTicket_;
  CancelSearch();
  QWidget::closeEvent(event);
  // Closing the search window ends the program, whatever else is open:
  // the other windows (readers and the hot list have no parent) close too.
  CloseProgramWindows(this);
  RemoveSkinKit(services_.skinFolder);
  QCoreApplication::quit();
}

void MainWindow::CopyLink() {
  QClipboard* clipboard = QApplication::clipboard();
  clipboard->clear();
  clipboard->setText(Q(CurrentRowText(Column::kLink)));
  services_.messages.Show(this,
                          {kLinkCopied, common::kSystemTitle, common::MessageIcon::kInformation});
}

}  // namespace gui
