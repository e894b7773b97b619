#include "gui/reader_window.h"

#include <QAbstractItemView>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QGroupBox>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSlider>
#include <QStyle>
#include <QTextBlock>
#include <QTreeWidget>
#include <map>
#include <mutex>
#include <utility>

#include "download/file_names.h"
#include "gui/background_work.h"
#include "gui/choice_menu.h"
#include "gui/fonts.h"
#include "gui/message_presenter.h"
#include "gui/outer_size.h"
#include "gui/plain_label.h"
#include "gui/skin_loader.h"
#include "gui/texts.h"
#include "library/shelf_books.h"
#include "reader/speech_voice.h"
#include "sources/book_source.h"
#include "storage/file_io.h"
#include "text/charset.h"
#include "text/chinese_script.h"
#include "text/text_ops.h"

namespace gui {
namespace {

// The window's own texts.
const char* const kCountPrefix = "共";
const char* const kCountSuffix = "章";
const char* const kChapterWord = "第";
const char* const kJump = "跳转";
const char* const kNext = "下一章";
const char* const kFontSize = "字体大小";
const char* const kSave = "下载本章";
const char* const kVoices = "语音库";
const char* const kRate = "语速";
const char* const kRead = "朗读";
const char* const kPause = "暂停";
const char* const kResume = "继续";
const char* const kStop = "停止";
const char* const kWrongNumber = "请输入正确的章节数！";
const char* const kSaved = "已下载此章节！";
const char* const kNotSaved = "无法保存此章节：";
const char* const kSaveFolder = "小说下载";

struct Theme {
  const char* name;
  QColor background;
  QColor text;
};
const Theme kThemes[] = {
    {"默认色", QColor(203, 169, 123), QColor(0, 0, 0)},
    {"护眼色", QColor(204, 232, 207), QColor(0, 0, 0)},
    {"夜间色", QColor(25, 25, 33), QColor(133, 133, 143)},
};

constexpr int kStartPoints = 20;

// The text box's menu: the chapter as the site wrote it, or converted.
const char* const kScriptMenu = "简繁显示";
const std::pair<text::ChineseScript, const char*> kScriptViews[] = {
    {text::ChineseScript::kAsWritten, "原文"},
    {text::ChineseScript::kSimplified, "简体"},
    {text::ChineseScript::kTraditional, "繁体"}};

QPushButton* MakeButton(QWidget* parent, const char* name, QRect place, const char* text) {
  auto* button = new QPushButton(Q(text), parent);
  button->setObjectName(name);
  button->setGeometry(place);
  return button;
}

// The order in which the readers asked for each book's place to be kept:
// the writes run on helper threads, and a book's latest place wins
// whichever thread gets there first. Counted per book, so that the writes
// of one book never hold back another's.
class PlaceOrder {
 public:
  // The book: its shelf and its row there.
  using Book = std::pair<std::string, std::int64_t>;

  // The number of the place asked for now; GUI thread only.
  std::uint64_t Next(const Book& book) {
    const std::lock_guard lock(mutex_);
    return ++counts_[book].asked;
  }
  // Runs `write` unless a place asked for after place `order` was written
  // already; one write of a book at a time. Any thread.
  template <typename Write>
  bool WriteInOrder(const Book& book, std::uint64_t order, Write write) {
    Counts* counts = nullptr;
    {
      const std::lock_guard lock(mutex_);
      counts = &counts_[book];
    }
    const std::lock_guard writing(counts->writing);
    if (order < counts->written) return false;
    counts->written = order;
    return write();
  }

 private:
  struct Counts {
    std::mutex writing;         // held while the book's place is written
    std::uint64_t asked = 0;    // guarded by mutex_
    std::uint64_t written = 0;  // guarded by writing
  };
  std::mutex mutex_;
  std::map<Book, Counts> counts_;  // guarded by mutex_; entries stay put
};

PlaceOrder& PlaceOrderOfBooks() {
  static PlaceOrder order;
  return order;
}

// The UTF-16 index in `text` of code point `position`.
int IndexOfCodePoint(const QString& text, int position) {
  int index = 0;
  for (int i = 0; i < position && index < text.size(); ++i) {
    index += text.at(index).isHighSurrogate() && index + 1 < text.size() ? 2 : 1;
  }
  return index;
}

}  // namespace

ReaderWindow::ReaderWindow(Services services, ChapterList chapters, int row,
                           sources::SourceId source)
    : ReaderWindow(std::move(services), std::move(chapters), std::nullopt, row, std::move(source)) {
}

ReaderWindow::ReaderWindow(Services services, ShelfBook book, int row, sources::SourceId source)
    : ReaderWindow(std::move(services), {}, std::move(book), row, std::move(source)) {}

ReaderWindow::ReaderWindow(Services services, ChapterList chapters, std::optional<ShelfBook> book,
                           int row, sources::SourceId source)
    : QWidget(nullptr, Qt::Window | Qt::MSWindowsFixedSizeDialogHint),
      services_(std::move(services)),
      chapters_(book ? ChapterList(book->chapters) : std::move(chapters)),
      shelfBook_(std::move(book)),
      source_(std::move(source)),
      fontPoints_(kStartPoints) {
  setAttribute(Qt::WA_DeleteOnClose);
  KeepOuterSize(this, {770, 725});

  text_ = new QPlainTextEdit(this);
  text_->setObjectName("编辑框1");
  text_->setGeometry(0, 0, 765, 600);
  text_->setReadOnly(true);
  text_->setFrameStyle(QFrame::NoFrame);
  text_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  ApplyFont();
  // The text box's own menu gains the script the chapter is shown in.
  scriptMenu_ = new QMenu(Q(kScriptMenu), this);
  FillChoiceMenu<text::ChineseScript>(
      scriptMenu_, kScriptViews, [this] { return script_; },
      [this](text::ChineseScript script) { ShowInScript(script); });
  text_->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(text_, &QWidget::customContextMenuRequested, this, [this](QPoint pos) {
    QMenu* menu = text_->createStandardContextMenu(pos);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->addSeparator();
    menu->addMenu(scriptMenu_);
    menu->popup(text_->viewport()->mapToGlobal(pos));
  });

  auto* row1 = new QGroupBox(this);
  row1->setObjectName("分组框1");
  row1->setGeometry(0, 600, 770, 50);
  count_ = MakeLabel(row1, "标签1", {8, 8, 120, 40});
  MakeLabel(row1, "标签2", {128, 8, 40, 40}, Q(kChapterWord));
  number_ = new QLineEdit(row1);
  number_->setObjectName("编辑框2");
  number_->setGeometry(168, 8, 72, 40);
  number_->setAlignment(Qt::AlignCenter);
  number_->setValidator(new QIntValidator(number_));
  number_->setStyleSheet("background-color: white;");
  jump_ = MakeButton(row1, "按钮1", {240, 8, 56, 40}, kJump);
  next_ = MakeButton(row1, "按钮5", {296, 8, 80, 40}, kNext);
  MakeLabel(row1, "标签3", {384, 8, 96, 40}, Q(kFontSize));
  larger_ = MakeButton(row1, "按钮2", {480, 8, 40, 40}, "+");
  smaller_ = MakeButton(row1, "按钮3", {520, 8, 40, 40}, "-");
  save_ = MakeButton(row1, "按钮4", {560, 8, 96, 40}, kSave);
  themes_ = new QComboBox(row1);
  themes_->setObjectName("组合框1");
  themes_->setGeometry(656, 8, 112, 32);
  for (const Theme& theme : kThemes) themes_->addItem(Q(theme.name));
  themes_->setCurrentIndex(0);
  ChooseTheme(0);

  auto* row2 = new QGroupBox(this);
  row2->setObjectName("分组框2");
  row2->setGeometry(0, 648, 770, 50);
  MakeLabel(row2, "标签4", {8, 8, 70, 40}, Q(kVoices));
  voices_ = new QComboBox(row2);
  voices_->setObjectName("组合框语音库列表");
  voices_->setGeometry(88, 16, 232, 24);
  MakeLabel(row2, "标签5", {320, 8, 48, 40}, Q(kRate));
  rate_ = new QSlider(Qt::Horizontal, row2);
  rate_->setObjectName("滑块条语速");
  rate_->setGeometry(368, 16, 150, 30);
  rate_->setRange(1, 20);
  rate_->setValue(10);
  rate_->setSingleStep(1);
  rate_->setPageStep(5);
  rate_->setTickInterval(1);
  rate_->setTickPosition(QSlider::TicksBelow);
  read_ = MakeButton(row2, "按钮朗读", {520, 8, 80, 40}, kRead);
  pause_ = MakeButton(row2, "按钮暂停", {600, 8, 80, 40}, kPause);
  stop_ = MakeButton(row2, "按钮停止", {680, 8, 80, 40}, kStop);

  connect(jump_, &QPushButton::clicked, this, &ReaderWindow::Jump);
  connect(next_, &QPushButton::clicked, this, &ReaderWindow::Next);
  connect(larger_, &QPushButton::clicked, this, &ReaderWindow::EnlargeFont);
  connect(smaller_, &QPushButton::clicked, this, &ReaderWindow::ShrinkFont);
  connect(save_, &QPushButton::clicked, this, &ReaderWindow::SaveChapter);
  connect(themes_, &QComboBox::activated, this, &ReaderWindow::ChooseTheme);
  connect(read_, &QPushButton::clicked, this, &ReaderWindow::ReadAloud);
  connect(pause_, &QPushButton::clicked, this, &ReaderWindow::PauseOrResume);
  connect(stop_, &QPushButton::clicked, this, &ReaderWindow::StopReading);
  connect(rate_, &QSlider::valueChanged, this,
          [this](int position) { services_.voice.SetRate(position - 10); });
  connect(voices_, &QComboBox::activated, this, [this] {
    services_.voice.SelectVoice(voices_->currentText().toStdString());
    text_->setFocus();
  });

  // The creation steps, in their order: the skin off this window (its
  // reading colours show), the voices, then the chapter.
  DetachSkin(services_.skinFolder, reinterpret_cast<std::uintptr_t>(this));
  for (const std::string& voice : services_.voice.ListVoices()) voices_->addItem(Q(voice));
  // The box keeps its place and width; its list is as wide as the longest
  // name, and the box tells its whole name when pointed at.
  int widest = 0;
  for (int i = 0; i < voices_->count(); ++i) {
    widest = std::max(widest, voices_->fontMetrics().horizontalAdvance(voices_->itemText(i)));
  }
  voices_->view()->setMinimumWidth(widest +
                                   2 * voices_->style()->pixelMetric(QStyle::PM_ScrollBarExtent));
  voices_->setToolTip(voices_->currentText());
  connect(voices_, &QComboBox::currentTextChanged, voices_, &QWidget::setToolTip);
  voices_->setCurrentIndex(voices_->count() > 0 ? 0 : -1);
  SetUpVoice();
  count_->setText(Q(kCountPrefix) + QString::number(ChapterCount()) + Q(kCountSuffix));
  number_->setText(QString::number(row + 1));
  ShowChapter(row, true);
}

ReaderWindow::~ReaderWindow() {
  services_.voice.Stop();
}

void ReaderWindow::closeEvent(QCloseEvent* event) {
  // A Speak waiting under one of this window's buttons ends now, before
  // the window goes.
  services_.voice.Stop();
  SaveReading();
  QWidget::closeEvent(event);
}

int ReaderWindow::ChapterCount() const {
  const auto chapters = chapters_.lock();
  return chapters ? static_cast<int>(chapters->size()) : 0;
}

void ReaderWindow::ShowChapter(int row, bool opening) {
  // A jump made while a chapter is on its way replaces it.
  const int ticket = ++chapterTicket_;
  const auto chapters = chapters_.lock();
  if (!chapters || row < 0 || row >= static_cast<int>(chapters->size())) {
    if (opening) show();
    return;
  }
  const sources::ChapterRow& chapter = (*chapters)[static_cast<std::size_t>(row)];
  setWindowTitle(Q(chapter.name));
  // A shelf book's chapter comes from its merged book when the book still
  // holds it as merged.
  std::optional<download::BookPart> part;
  std::string bookPath;
  download::BookFormat format = download::BookFormat::kText;
  if (shelfBook_) {
    if (const auto found = shelfBook_->parts.find(row); found != shelfBook_->parts.end()) {
      part = found->second;
      bookPath = shelfBook_->bookPath;
      format = shelfBook_->format;
    }
  }
  services_.background.Run<std::string>(
      this,
      [&fetcher = services_.pageFetcher, rules = services_.rules, source = source_,
       link = chapter.link, opening, part, bookPath, format] {
        if (part) {
          if (const std::unique_ptr<download::BookReader> book =
                  download::BookReader::Open(bookPath, format)) {
            if (const std::optional<std::string> bytes = book->Read(*part)) {
              if (std::optional<std::string> held = download::ChapterTextOfPart(format, *bytes)) {
                return std::move(*held);
              }
            }
          }
        }
        return sources::FetchSourceChapter(fetcher, rules, source, link, opening).text;
      },
      [this, ticket, opening, row, name = chapter.name](std::string chapterText) {
        // Shown only once its first chapter is there, as the opening waits
        // for it.
        if (opening) show();
        if (ticket != chapterTicket_) return;
        // The page's text with its character references shown (and spoken)
        // as the characters they stand for.
        pageText_ = text::DecodeHtmlEntities(chapterText);
        text_->setPlainText(Q(text::ConvertScript(pageText_, script_)));
        shownRow_ = row;
        shownName_ = name;
        if (opening && shelfBook_ && shelfBook_->position > 0) ScrollTo(shelfBook_->position);
        SaveReading();
      });
}

std::int64_t ReaderWindow::shownPosition() const {
  return text_->cursorForPosition(QPoint(0, 0)).position();
}

void ReaderWindow::ScrollTo(std::int64_t position) {
  QScrollBar* bar = text_->verticalScrollBar();
  // The last scroll value whose first character shown is not past
  // `position`.
  int low = bar->minimum();
  int high = bar->maximum();
  while (low < high) {
    const int middle = low + (high - low + 1) / 2;
    bar->setValue(middle);
    if (shownPosition() <= position) {
      low = middle;
    } else {
      high = middle - 1;
    }
  }
  bar->setValue(low);
}

void ReaderWindow::SaveReading() {
  if (!shelfBook_ || shownRow_ < 0) return;
  const shelf::Reading reading{shownRow_ + 1, shownPosition()};
  // Off the GUI thread: another program may hold the shelf a moment. A
  // shelf that cannot be written loses only the place.
  PlaceOrder::Book book{shelfBook_->shelfPath, shelfBook_->id};
  const std::uint64_t order = PlaceOrderOfBooks().Next(book);
  services_.background.Run<bool>(
      &services_.background,
      [book = std::move(book), reading, order] {
        return PlaceOrderOfBooks().WriteInOrder(book, order, [&] {
          library::ShelfProblem problem;
          return library::RecordReading(book.first, book.second, reading, problem);
        });
      },
      [](bool) {}, BackgroundWork::Input::kAnswered);
}

void ReaderWindow::ShowInScript(text::ChineseScript script) {
  script_ = script;
  text_->setPlainText(Q(text::ConvertScript(pageText_, script_)));
}

void ReaderWindow::Jump() {
  const int n = number_->text().toInt();  // not a number: 0
  if (n < 1 || n > ChapterCount()) {
    services_.messages.Show(this, {kWrongNumber, common::kSystemTitle, common::MessageIcon::kStop});
    return;
  }
  ShowChapter(n - 1, false);
}

void ReaderWindow::Next() {
  // Wide enough for any number the box takes: past the last chapter it
  // stays there and says so.
  number_->setText(QString::number(number_->text().toLongLong() + 1));
  Jump();
}

void ReaderWindow::ApplyFont() {
  text_->setFont(KaiFont(std::max(fontPoints_, 1)));
}

void ReaderWindow::EnlargeFont() {
  ++fontPoints_;
  ApplyFont();
}

void ReaderWindow::ShrinkFont() {
  --fontPoints_;
  ApplyFont();
}

void ReaderWindow::ChooseTheme(int index) {
  if (index < 0 || index >= static_cast<int>(std::size(kThemes))) return;
  QPalette palette = text_->palette();
  for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
    palette.setColor(group, QPalette::Base, kThemes[index].background);
    palette.setColor(group, QPalette::Text, kThemes[index].text);
  }
  // The selection shows only while the box has the focus.
  palette.setColor(QPalette::Inactive, QPalette::Highlight, kThemes[index].background);
  palette.setColor(QPalette::Inactive, QPalette::HighlightedText, kThemes[index].text);
  text_->setPalette(palette);
}

void ReaderWindow::SaveChapter() {
  const QString folder = QDir(Q(services_.desktopFolder)).filePath(Q(kSaveFolder));
  QDir().mkpath(folder);
  // Named after the chapter whose text is in the box: a jump shows the next
  // chapter's number and name at once, its text only once it came.
  const std::string number =
      shownRow_ >= 0 ? std::to_string(shownRow_ + 1) : number_->text().toStdString();
  const std::string title = shownRow_ >= 0 ? shownName_ : windowTitle().toStdString();
  const std::string name = "【" + number + "】" + title + ".txt";
  const std::string path = download::JoinPath(QDir::toNativeSeparators(folder).toStdString(),
                                              download::SafeNameComponent(name));
  // The Part's message promised success whatever happened; a failed write
  // says so instead.
  // CRLF line ends, as every text file the program writes.
  const std::string lines = text::ReplaceAll(text_->toPlainText().toStdString(), "\n", "\r\n");
  const storage::WriteResult written = storage::WriteFileAtomically(path, text::ToGbk(lines));
  if (written) {
    services_.messages.Show(this,
                            {kSaved, common::kSystemTitle, common::MessageIcon::kInformation});
  } else {
    services_.messages.Show(this, {kNotSaved + path + "\n" + written.error, common::kSystemTitle,
                                   common::MessageIcon::kError});
  }
}

void ReaderWindow::SetUpVoice() {
  services_.voice.SetRate(0);
  services_.voice.SetVolume(100);
  services_.voice.SelectVoice(voices_->currentText().toStdString());
}

void ReaderWindow::ReadAloud() {
  SetUpVoice();
  // A voice left paused would keep the new text silent under a button that
  // reads "暂停": it goes on.
  if (pause_->text() != Q(kPause)) services_.voice.Resume();
  pause_->setText(Q(kPause));
  text_->setFocus();
  QPointer<ReaderWindow> self(this);
  services_.voice.Speak(
      text_->toPlainText().toStdString(),
      [self](bool finished, int position, int length) {
        if (self && !finished) self->SelectSpoken(position, length);
      },
      true);
}

void ReaderWindow::SelectSpoken(int position, int length) {
  const QString shown = text_->toPlainText();
  const int start = IndexOfCodePoint(shown, position);
  const int end = start + IndexOfCodePoint(shown.mid(start), length);
  QTextCursor cursor = text_->textCursor();
  cursor.setPosition(std::min(start, static_cast<int>(shown.size())));
  cursor.setPosition(std::min(end, static_cast<int>(shown.size())), QTextCursor::KeepAnchor);
  text_->setTextCursor(cursor);
}

void ReaderWindow::PauseOrResume() {
  if (pause_->text() == Q(kPause)) {
    services_.voice.Pause();
    pause_->setText(Q(kResume));
  } else {
    text_->setFocus();
    services_.voice.Resume();
    pause_->setText(Q(kPause));
  }
}

void ReaderWindow::StopReading() {
  services_.voice.Stop();
}

}  // namespace gui
