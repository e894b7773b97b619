#pragma once
// One chapter of a book to read: jump, next chapter, font size, three
// colour themes, saving the chapter to the desktop, and reading it aloud
// with the spoken character selected. Its chapters are the chapter window's
// list (handed over as data, looked up when needed); once that window is
// closed no chapter can be reached any more, and jump says so.

#include <QPointer>
#include <QWidget>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "download/book_parts.h"
#include "download/download_job.h"
#include "sources/book_source.h"
#include "text/chinese_script.h"

class QComboBox;
class QMenu;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;
class QPlainTextEdit;

namespace reader {
class SpeechVoice;
}
namespace web {
class PageFetcher;
}

namespace gui {

class BackgroundWork;
class MessagePresenter;

class ReaderWindow : public QWidget {
  Q_OBJECT

 public:
  // What a reader works with; all of it outlives the window.
  struct Services {
    const web::PageFetcher& pageFetcher;
    reader::SpeechVoice& voice;
    MessagePresenter& messages;
    std::string desktopFolder;  // where "小说下载" goes
    std::string skinFolder;
    BackgroundWork& background;                     // the chapters' fetches
    const sources::RuleSourceSet* rules = nullptr;  // for a book of a rule source
  };

  // The chapter window's list; it goes with that window.
  using ChapterList = std::weak_ptr<const std::vector<sources::ChapterRow>>;

  // A book on the shelf: the reader holds its chapter list, reads each
  // chapter from the merged book where it lies there (from the site
  // otherwise), and keeps on the shelf where the user stopped reading.
  struct ShelfBook {
    std::string shelfPath;
    std::int64_t id = 0;
    std::shared_ptr<const std::vector<sources::ChapterRow>> chapters;
    std::string bookPath;
    download::BookFormat format = download::BookFormat::kText;
    std::map<int, download::BookPart> parts;  // by row
    // Where to open the first chapter shown: a character of its text.
    std::int64_t position = 0;
  };

  // Opens the reader on row `row` of `chapters` of a book on source
  // `source`: it shows itself once that chapter's text is there. A window
  // of its own, without a parent: no other window's style sheet reaches it,
  // so its reading colours show under every skin, and it may stay open
  // after the chapter window. The search window closes it at the end.
  ReaderWindow(Services services, ChapterList chapters, int row, sources::SourceId source);
  // The reader of a shelf book, opened on row `row` of its chapters.
  ReaderWindow(Services services, ShelfBook book, int row, sources::SourceId source);
  ~ReaderWindow() override;

  // The buttons' actions.
  void Jump();
  void Next();
  void EnlargeFont();
  void ShrinkFont();
  void ChooseTheme(int index);
  // Shows the chapter, this one and the next, in `script` (its text box's
  // menu, "简繁显示"); the text spoken is the text shown.
  void ShowInScript(text::ChineseScript script);
  void SaveChapter();
  void ReadAloud();
  void PauseOrResume();
  void StopReading();

  // The font size the buttons have set; the text shows at 1 point below 1.
  int fontPoints() const { return fontPoints_; }
  // The row of the chapter shown (-1 before the first), and the first
  // character of it the window shows.
  int shownRow() const { return shownRow_; }
  std::int64_t shownPosition() const;

  QPlainTextEdit* textBox() const { return text_; }
  QLabel* countLabel() const { return count_; }
  QLineEdit* numberBox() const { return number_; }
  QPushButton* jumpButton() const { return jump_; }
  QPushButton* nextButton() const { return next_; }
  QPushButton* largerButton() const { return larger_; }
  QPushButton* smallerButton() const { return smaller_; }
  QPushButton* saveButton() const { return save_; }
  QComboBox* themeList() const { return themes_; }
  QMenu* scriptMenu() const { return scriptMenu_; }
  QComboBox* voiceList() const { return voices_; }
  QSlider* rateSlider() const { return rate_; }
  QPushButton* readButton() const { return read_; }
  QPushButton* pauseButton() const { return pause_; }
  QPushButton* stopButton() const { return stop_; }

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  int ChapterCount() const;
  // Shows row `row` of the chapter list: its name as the title at once, its
  // text when it has been fetched.
  void ShowChapter(int row, bool opening);
  void ApplyFont();
  void SetUpVoice();
  ReaderWindow(Services services, ChapterList chapters, std::optional<ShelfBook> book, int row,
               sources::SourceId source);
  // Selects code points [position, position + length) of the text box.
  void SelectSpoken(int position, int length);
  // Scrolls the text so that character `position` is the first shown.
  void ScrollTo(std::int64_t position);
  // For a shelf book: keeps the chapter and position shown on the shelf.
  void SaveReading();

  Services services_;
  const ChapterList chapters_;
  const std::optional<ShelfBook> shelfBook_;
  int shownRow_ = -1;
  std::string shownName_;  // the name of the chapter shown
  const sources::SourceId source_;
  int fontPoints_;
  std::string pageText_;  // the chapter shown, before any conversion
  text::ChineseScript script_ = text::ChineseScript::kAsWritten;
  int chapterTicket_ = 0;  // bumped by each ShowChapter; older texts are dropped

  QPlainTextEdit* text_;
  QLabel* count_;
  QLineEdit* number_;
  QPushButton* jump_;
  QPushButton* next_;
  QPushButton* larger_;
  QPushButton* smaller_;
  QPushButton* save_;
  QComboBox* themes_;
  QComboBox* voices_;
  QSlider* rate_;
  QPushButton* read_;
  QPushButton* pause_;
  QPushButton* stop_;
  QMenu* scriptMenu_;
};

}  // namespace gui
