/*
 * Shows the ranking list and, on a click, the details of one book. The constructor lays out the
 * fixed widgets and calls LoadRanking, whose background fetch fills the list and only then shows
 * the window along with the fetch's messages. A row click runs ShowCurrentBook, which fetches the
 * book's page and cover in the background, then fills the cover, book label and introduction. A
 * ticket counter drops the answers to earlier clicks. A left press on the transparent search label
 * is caught by eventFilter and passes the current row's name to the search function.
 */
#include "gui/hot_list_window.h"

#include <QEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPixmap>
#include <QTextEdit>
#include <QTreeWidget>

#include "discover/hot_list.h"
#include "gui/background_work.h"
#include "gui/fonts.h"
#include "gui/message_presenter.h"
#include "gui/outer_size.h"
#include "gui/plain_label.h"
#include "gui/report_list.h"
#include "gui/texts.h"
#include "sources/source_table.h"
#include "text/text_ops.h"
#include "web/cover_fetcher.h"

namespace gui {
namespace {

// The window's own texts.
const char* const kColumns[] = {"序", "书名", "类型", "链接"};
const char* const kSource = "榜单来源\r\n起点网-热门榜\r\nBy:Nadrel";
const char* const kSearch = "点此搜索此书";
const char* const kIntroductionHead = "书籍简介：\r\n";

// Labels break lines at "\n"; the texts are written with "\r\n".
QString Lines(const std::string& text) {
  return Q(text::ReplaceAll(text, "\r\n", "\n"));
}

}  // namespace

HotListWindow::HotListWindow(Services services)
    : QWidget(nullptr, Qt::Window | Qt::MSWindowsFixedSizeDialogHint),
      services_(std::move(services)) {
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(Q(kProgramTitle));
  KeepOuterSize(this, {750, 415});

  list_ = MakeReportList(this, "超级列表框1", {0, 0, 390, 240},
                         {Q(kColumns[0]), Q(kColumns[1]), Q(kColumns[2]), Q(kColumns[3])},
                         {35, 180, 160, 1});
  list_->setContextMenuPolicy(Qt::NoContextMenu);
  connect(list_, &QTreeWidget::itemClicked, this, [this] { ShowCurrentBook(); });

  cover_ = MakeLabel(this, "图片框1", {390, 0, 180, 240});
  cover_->setFrameStyle(QFrame::Box | QFrame::Plain);
  // The cover picture is stretched to the 180×240 frame, whatever its own size.
  cover_->setScaledContents(true);
  book_ = MakeLabel(this, "标签1", {570, 0, 180, 135});
  book_->setWordWrap(true);
  book_->setAlignment(Qt::AlignTop | Qt::AlignLeft);
  source_ = MakeLabel(this, "标签3", {570, 135, 180, 105}, Lines(kSource));
  source_->setAlignment(Qt::AlignTop | Qt::AlignLeft);
  // Over the lower part of "标签3", drawn without a background of its own.
  search_ = MakeLabel(this, "透明标签1", {570, 200, 180, 40}, Q(kSearch));
  search_->setAttribute(Qt::WA_TranslucentBackground);
  search_->setAutoFillBackground(false);
  search_->setCursor(Qt::PointingHandCursor);
  // The label is raised above the source label so that it receives the clicks, which eventFilter
  // turns into a search.
  search_->installEventFilter(this);
  search_->raise();

  introduction_ = new QTextEdit(this);
  introduction_->setObjectName("编辑框1");
  introduction_->setGeometry(0, 240, 750, 150);
  introduction_->setReadOnly(true);
  introduction_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  introduction_->setFrameStyle(QFrame::Box | QFrame::Plain);
  introduction_->setFont(HeiFont(16));

  LoadRanking();
}

void HotListWindow::LoadRanking() {
  services_.background.Run<discover::HotListOutcome>(
      this,
      [&fetcher = services_.pageFetcher, host = services_.hosts.hotList] {
        return discover::ReadHotList(fetcher, host);
      },
      [this](discover::HotListOutcome outcome) {
        QList<QTreeWidgetItem*> items;
        for (const discover::HotListRow& row : outcome.rows) {
          items.append(new QTreeWidgetItem({Q(row.number), Q(row.name), Q(row.type), Q(row.link)}));
        }
        list_->addTopLevelItems(items);
        services_.messages.ShowAll(this, outcome.messages);
        // The window first appears here, once the ranking has arrived, even when it holds no rows.
        show();
      });
}

std::string HotListWindow::CurrentText(Column column) const {
  const QTreeWidgetItem* item = list_->currentItem();
  return item ? item->text(static_cast<int>(column)).toStdString() : std::string();
}

void HotListWindow::ShowCurrentBook() {
  const std::string name = CurrentText(Column::kName);
  const std::string link = CurrentText(Column::kLink);
  // No current row, or a row without a link, fetches nothing.
  if (link.empty()) return;
  // A click on another book while one loads replaces it.
  const int ticket = ++bookTicket_;
  struct BookFetch {
    discover::HotBook book;
    std::string cover;
  };
  services_.background.Run<BookFetch>(
      this,
      [&fetcher = services_.pageFetcher, &covers = services_.coverFetcher, link] {
        BookFetch fetch{discover::ReadHotBook(fetcher, link), {}};
        // The cover is fetched only when the page names one; otherwise it stays empty.
        if (!fetch.book.coverLink.empty()) fetch.cover = covers.Fetch(fetch.book.coverLink);
        return fetch;
      },
      [this, ticket, name](BookFetch fetch) {
        // An answer for an earlier click is dropped: clicks that make the ticket 1 and then 2
        // leave only answer 2 shown.
        if (ticket != bookTicket_) return;
        QPixmap picture;
        // A missing or undecodable cover clears the frame, so the previous book's picture does not
        // linger.
        if (!fetch.cover.empty() &&
            picture.loadFromData(reinterpret_cast<const uchar*>(fetch.cover.data()),
                                 static_cast<uint>(fetch.cover.size()))) {
          cover_->setPixmap(picture);
        } else {
          cover_->clear();
        }
        const discover::HotBook& book = fetch.book;
        // The name comes from the list row captured at click time, while the status and author
        // come from the fetched page.
        book_->setText(
            Lines("书名：《" + name + "》\r\n状态：" + book.status + "\r\n作者：" + book.author));
        introduction_->setPlainText(Lines(kIntroductionHead + book.introduction));
      });
}

void HotListWindow::SearchCurrentBook() {
  // Nothing happens when no search function was given; with no current row, an empty name is
  // passed.
  if (services_.search) services_.search(CurrentText(Column::kName));
}

bool HotListWindow::eventFilter(QObject* watched, QEvent* event) {
  if (watched == search_ && event->type() == QEvent::MouseButtonPress &&
      static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
    SearchCurrentBook();
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace gui
