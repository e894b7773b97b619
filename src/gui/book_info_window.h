#pragma once
// A book's cover and details on a plain coloured panel without a frame;
// pressing the red close box closes it.

#include <QWidget>
#include <string>

#include "sources/book_pages.h"

class QLabel;
class QTextEdit;

namespace gui {

class BookInfoWindow : public QWidget {
  Q_OBJECT

 public:
  explicit BookInfoWindow(QWidget* parent = nullptr);

  // Fills every control from `details`; `coverBytes` is a JPEG or PNG
  // picture, and anything else leaves the cover box empty.
  void ShowDetails(const sources::BookDetails& details, const std::string& coverBytes);

  QLabel* cover() const { return cover_; }
  QLabel* closeBox() const { return closeBox_; }
  QLabel* titleLabel() const { return title_; }
  QLabel* authorLabel() const { return author_; }
  QLabel* updatedLabel() const { return updated_; }
  QLabel* statusLabel() const { return status_; }
  QLabel* latestLabel() const { return latest_; }
  QTextEdit* descriptionBox() const { return description_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QLabel* cover_;
  QLabel* closeBox_;
  QLabel* title_;
  QLabel* author_;
  QLabel* updated_;
  QLabel* status_;
  QLabel* latest_;
  QTextEdit* description_;
};

}  // namespace gui
