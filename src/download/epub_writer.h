#pragma once
// The book as an EPUB 3 file, for readers on phones and e-ink devices: the
// same chapters, names and order as the merged text book, one XHTML document
// per chapter (its name as heading, one paragraph per non-empty line), a
// navigation document and an NCX table of contents for older readers, and
// the cover when there is one. Text is UTF-8; whatever XML cannot hold
// (control characters, bytes that are not UTF-8) is left out.
//
// Chapters go one by one into a temporary file of the system's, so a long
// book never sits in memory; the book itself is written under a temporary
// name beside `path` and renamed into place only when it is complete, as the
// text book is (storage::ReplacingFileWriter).

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "download/book_parts.h"

namespace download {

// What the book says about itself.
struct EpubDetails {
  std::string title;       // empty: "未命名"
  std::string author;      // empty: no creator
  std::string sourceLink;  // the book's page; its identifier is made from it
  // JPEG, PNG or GIF bytes; empty, of another kind, or a picture that does
  // not decode: no cover.
  std::string coverBytes;
};

struct EpubChapter {
  std::string name;
  std::string text;  // lines split by "\r\n" or "\n"
};

// A chapter document made ready for the book, on any thread: its label in
// the tables of contents, where it lies in the book, and its bytes deflated
// as the book stores them (the work of a chapter, done before its turn).
struct EpubChapterDocument {
  std::string label;
  BookPart part;         // offset: the chapter's number (from 1); the document's size and CRC-32
  std::string deflated;  // raw deflate; empty when it could not be packed
};

// Chapter `number` with `name` and `text`, as AddChapter makes it.
EpubChapterDocument PrepareEpubChapter(std::size_t number, std::string_view name,
                                       std::string_view text);
// Chapter `number` as a document an earlier book holds, as
// AddChapterDocument takes it.
EpubChapterDocument PrepareEpubDocument(std::size_t number, std::string_view name,
                                        std::string_view document);

// Writes an EPUB chapter by chapter:
//   EpubWriter epub(path, details);
//   for (...) good = epub.AddChapter(name, text);
//   if (!good || !epub.Commit()) ... epub.Error() ...
// Abandoned without Commit, `path` keeps what it held. One thread at a time.
class EpubWriter {
 public:
  EpubWriter(std::string path, EpubDetails details);
  ~EpubWriter();
  EpubWriter(const EpubWriter&) = delete;
  EpubWriter& operator=(const EpubWriter&) = delete;

  // The next chapter. An empty name is shown as "第N章" in the table of
  // contents and as heading. False once anything failed; later calls do
  // nothing.
  bool AddChapter(std::string_view name, std::string_view text);
  // The next chapter as a document an earlier book of this writer's holds
  // (BookReader), taken as it stands; `name` only names it in the tables
  // of contents.
  bool AddChapterDocument(std::string_view name, std::string_view document);
  // The next chapter, prepared (its number must be the next one's).
  bool AddPrepared(EpubChapterDocument document);
  // Where the last chapter added lies in the book (its document's number).
  const BookPart& LastPart() const;
  // Writes the book and renames it into place; false when that or anything
  // earlier failed, or when no chapter was added.
  bool Commit();
  // Why the last false came, for the user (Chinese); empty before.
  const std::string& Error() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

struct EpubBook {
  EpubDetails details;
  std::vector<EpubChapter> chapters;
};

// The whole book at once, through EpubWriter; on failure `error` (when
// given) says why.
bool WriteEpub(const std::string& path, const EpubBook& book, std::string* error = nullptr);

// "urn:uuid:…": a name-based (version 5) UUID of `sourceLink`, the same for
// the same link on every run; of title and author when the link is empty.
std::string EpubIdentifier(std::string_view sourceLink, std::string_view title,
                           std::string_view author);

}  // namespace download
