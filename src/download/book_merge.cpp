// The merge: each chapter made ready on the helper threads (read from its
// file or from the earlier book, converted, shaped for the book's format),
// written in order by one thread into a temporary file put in place at the
// end; then the chapter files the book took in, and the index, removed.

#include <mutex>

#include "download/download_job.h"
#include "download/epub_writer.h"
#include "download/in_order.h"
#include "download/job_texts.h"
#include "storage/file_io.h"
#include "text/charset.h"
#include "text/text_ops.h"

namespace download {
namespace {

constexpr int kRemovingThreads = 8;

// One chapter made ready for the book.
struct MergePart {
  bool fromFile = false;        // a chapter file of this download's
  bool removeFile = false;      // one the earlier book's text stands before
  bool hasText = false;         // more than the chapter's name
  bool earlierChanged = false;  // the earlier book no longer holds it as it was
  std::string bytes;            // the text book's part
  BookPart part;                // where it lies (the text book's offset is set on writing)
  std::optional<EpubChapterDocument> document;
};

// The book being written, in either format, piece by piece.
class BookOutput {
 public:
  BookOutput(const DownloadRequest& request, const std::string& path) {
    if (request.format == BookFormat::kEpub) {
      epub_.emplace(path, EpubDetails{request.bookName, request.author, request.bookLink,
                                      request.cover ? request.cover() : std::string()});
    } else {
      text_.emplace(path);
    }
  }
  bool IsEpub() const { return epub_.has_value(); }
  // Adds the chapter; where it lies in the book, in `chapter.part`.
  bool Add(MergePart& chapter) {
    if (epub_) return epub_->AddPrepared(std::move(*chapter.document));
    if (!text_->Write(chapter.bytes)) return false;
    chapter.part.offset = offset_;
    offset_ += chapter.bytes.size();
    return true;
  }
  bool Commit() { return epub_ ? epub_->Commit() : text_->Commit().ok(); }
  std::string Error() const { return epub_ ? epub_->Error() : text_->Error(); }

 private:
  std::optional<storage::ReplacingFileWriter> text_;
  std::optional<EpubWriter> epub_;
  std::uint64_t offset_ = 0;  // of the next part in the text book
};

// Each chapter as the book takes it: from this download's file, else from
// the earlier book as it stands, else its name only; converted and shaped
// for the book's format. Prepare runs on the helper threads.
class ChapterSource {
 public:
  ChapterSource(const DownloadRequest& request, std::function<std::string(int)> chapterPath,
                std::map<int, ChapterRecord> files, const std::map<int, BookPart>& fromEarlierBook,
                const std::set<int>& heldWins)
      : request_(request),
        chapterPath_(std::move(chapterPath)),
        files_(std::move(files)),
        fromEarlierBook_(fromEarlierBook),
        heldWins_(heldWins) {
    if (!fromEarlierBook_.empty()) {
      earlier_ = BookReader::Open(request_.earlierBook, request_.format);
    }
  }
  void Close() { earlier_.reset(); }

  MergePart Prepare(int k) {
    MergePart out;
    // Only a file this book's download wrote, unchanged since: whatever
    // else lies under the name is not this book's text.
    if (const auto file = files_.find(k); file != files_.end() && heldWins_.contains(k)) {
      out.removeFile = true;
    } else if (file != files_.end()) {
      const std::optional<std::string> bytes = storage::ReadFileBytes(
          chapterPath_(k), {.followLink = false, .exactSize = file->second.size});
      if (bytes && file->second.Matches(*bytes)) {
        out.fromFile = out.hasText = true;
        Shape(k, *bytes, false, out);
        return out;
      }
    }
    if (const auto part = fromEarlierBook_.find(k); part != fromEarlierBook_.end()) {
      // Read as Start found it; changed since, the book is not written, so
      // the earlier one keeps the chapter.
      std::optional<std::string> bytes;
      if (earlier_) {
        std::lock_guard lock(earlierMutex_);
        bytes = earlier_->Read(part->second);
      }
      out.earlierChanged = !bytes;
      out.hasText = bytes.has_value();
      if (bytes) Shape(k, *bytes, true, out);
      return out;
    }
    Shape(k, {}, false, out);
    return out;
  }

 private:
  // `body` is a chapter file's text, or an earlier book's part as it stands.
  void Shape(int k, const std::string& body, bool asItStands, MergePart& out) const {
    const text::ChineseScript script = request_.script;
    const bool converted = script != text::ChineseScript::kAsWritten;
    const std::string& name = request_.chapters[static_cast<std::size_t>(k - 1)].name;
    const std::string title = converted ? text::ConvertScript(name, script) : name;
    if (request_.format == BookFormat::kEpub) {
      const auto number = static_cast<std::size_t>(k);
      if (asItStands) {
        out.document = PrepareEpubDocument(number, title, body);
      } else {
        // Source pages may leave "&nbsp;" in a chapter's text (the text
        // book keeps it as it came); in a book of web pages it is the space
        // it means.
        const std::string page = text::ReplaceAll(text::FromGbk(body), "&nbsp;", " ");
        out.document =
            PrepareEpubChapter(number, title, converted ? text::ConvertScript(page, script) : page);
      }
      out.part = out.document->part;
      return;
    }
    if (asItStands) {
      out.bytes = body;
    } else {
      const std::string bytes =
          converted ? text::ToGbk(text::ConvertScript(text::FromGbk(body), script)) : body;
      out.bytes = text::ToGbk(title) + "\r\n" + bytes + "\r\n\r\n";
    }
    out.part = BookPart{0, out.bytes.size(), Crc32(out.bytes)};
  }

  const DownloadRequest& request_;
  std::function<std::string(int)> chapterPath_;
  const std::map<int, ChapterRecord> files_;
  const std::map<int, BookPart>& fromEarlierBook_;
  const std::set<int>& heldWins_;
  std::unique_ptr<BookReader> earlier_;
  std::mutex earlierMutex_;  // the earlier book is read one part at a time
};

}  // namespace

DownloadJob::MergeOutcome DownloadJob::Merge() {
  MergeOutcome outcome = MergeBook();
  ReleaseBook();
  return outcome;
}

DownloadJob::MergeOutcome DownloadJob::MergeBook() {
  MergeOutcome outcome;
  const std::string bookPath = BookPath();
  // Written chapter by chapter into a temporary file, so a long book never
  // sits in memory whole and a failed write leaves every chapter file.
  // Both formats take the same chapters under the same names.
  BookOutput book(request_, bookPath);
  ChapterSource chapters(request_, [this](int k) { return ChapterPath(k); }, RecordedFiles(),
                         fromEarlierBook_, heldWins_);
  std::string earlierChanged;       // the chapter the earlier book no longer holds
  std::vector<std::string> merged;  // the chapter files the book took in
  const auto take = [&](int k, MergePart&& chapter) {
    outcome.parts.emplace_back();
    if (chapter.earlierChanged) {
      earlierChanged = texts::kEarlierBookChanged + std::to_string(k) + " 章";
      return false;
    }
    if (chapter.fromFile || chapter.removeFile) merged.push_back(ChapterPath(k));
    if (!book.Add(chapter)) return false;
    if (chapter.hasText) outcome.parts.back() = chapter.part;
    return true;
  };
  bool good = PrepareInOrder<MergePart>(
      ChapterCount(), HelperThreads(), [&](int k) { return chapters.Prepare(k); }, take);
  chapters.Close();
  good = good && book.Commit();
  if (!good) {
    std::string text = texts::kBookNotWritten + bookPath;
    const std::string why = !earlierChanged.empty() ? earlierChanged : book.Error();
    if (!why.empty()) text += "\n" + why;
    outcome.messages.push_back({text, common::kSystemTitle, common::MessageIcon::kError});
    return outcome;
  }
  RemoveMergedFiles(merged, bookPath);
  outcome.written = true;
  return outcome;
}

void DownloadJob::RemoveMergedFiles(const std::vector<std::string>& files,
                                    const std::string& bookPath) {
  // The book holds them all now: their files go, the book itself never.
  // Several at a time: on a disk that discards freed blocks, each removal
  // waits on the device.
  PrepareInOrder<bool>(
      static_cast<int>(files.size()), kRemovingThreads,
      [&](int i) {
        const std::string& path = files[static_cast<std::size_t>(i - 1)];
        return !storage::SameFile(path, bookPath) && storage::RemoveFile(path);
      },
      [](int, bool) { return true; });
  storage::RemoveFile(indexPath_);
}

}  // namespace download
