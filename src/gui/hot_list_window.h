#pragma once
// The ranking of the novel service: every book of its five ranking pages
// with its type; a click shows the book's cover, status, author and
// introduction, and "点此搜索此书" searches for it in the search window.

#include <QWidget>
#include <functional>
#include <string>

class QLabel;
class QTextEdit;
class QTreeWidget;

namespace sources {
struct SourceHosts;
}
namespace web {
class CoverFetcher;
class PageFetcher;
}  // namespace web

namespace gui {

class BackgroundWork;
class MessagePresenter;

class HotListWindow : public QWidget {
  Q_OBJECT

 public:
  struct Services {
    const web::PageFetcher& pageFetcher;
    const web::CoverFetcher& coverFetcher;
    const sources::SourceHosts& hosts;  // the ranking service's host
    MessagePresenter& messages;
    BackgroundWork& background;  // the ranking's and the books' fetches
    // Searches for a book name in the search window.
    std::function<void(const std::string& name)> search;
  };

  // Reads the five ranking pages in the background (with a busy cursor)
  // and shows itself listing their books once they are there. A window of
  // its own, without a parent; the search window closes it at the end.
  explicit HotListWindow(Services services);

  // Shows the book of the list's current row once its page is fetched.
  void ShowCurrentBook();
  // Hands the current row's book name to the search window.
  void SearchCurrentBook();

  QTreeWidget* rankingList() const { return list_; }
  QLabel* cover() const { return cover_; }
  QLabel* bookLabel() const { return book_; }
  QLabel* sourceLabel() const { return source_; }
  QLabel* searchLabel() const { return search_; }
  QTextEdit* introductionBox() const { return introduction_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void LoadRanking();
  // The ranking list's columns, in the order kColumns names them.
  enum class Column { kNumber, kName, kType, kLink };
  std::string CurrentText(Column column) const;

  Services services_;
  int bookTicket_ = 0;  // bumped by each ShowCurrentBook; older books are dropped
  QTreeWidget* list_;
  QLabel* cover_;
  QLabel* book_;
  QLabel* source_;
  QLabel* search_;
  QTextEdit* introduction_;
};

}  // namespace gui
