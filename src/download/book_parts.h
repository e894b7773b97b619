#pragma once
// Where each chapter lies in a merged book, so that the book can be read
// chapter by chapter and an update can take the chapters it already holds
// into the next merge as they stand, instead of fetching them again.
//
// In a text book a chapter's part is its bytes: its name line, its text and
// the blank line after it. In an EPUB it is its chapter document. Each part
// carries its size and CRC-32, so a book changed since it was merged gives
// nothing for the parts that changed rather than wrong text.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace download {

// What the merge makes of the chapters: a text book or an EPUB.
enum class BookFormat { kText, kEpub };

// "txt" or "epub", in any case, blanks around it ignored; nothing for any
// other text.
std::optional<BookFormat> ParseBookFormat(std::string_view name);
// ".txt" or ".epub".
const char* BookExtension(BookFormat format);

struct BookPart {
  // Text book: the byte offset of the part in the file. EPUB: the number
  // (from 1) of its chapter document.
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  std::uint32_t crc = 0;  // CRC-32 of the part's bytes
  bool operator==(const BookPart&) const = default;
};

// CRC-32 (as zlib and ZIP compute it) of `bytes`.
std::uint32_t Crc32(std::string_view bytes);

// The text of a chapter from its part's bytes, without its name: a text
// book's lines (GB18030) as UTF-8, or an EPUB document's paragraphs, one
// line each. Nothing for bytes that are no such part.
std::optional<std::string> ChapterTextOfPart(BookFormat format, std::string_view part);

// A merged book read part by part; the file is opened once and held.
class BookReader {
 public:
  // Null when no regular file of that format can be opened at `path` (a
  // link is not followed).
  static std::unique_ptr<BookReader> Open(const std::string& path, BookFormat format);
  virtual ~BookReader() = default;
  // The bytes of `part`, or nothing when the book no longer holds them as
  // merged (a changed or shorter file, another document).
  virtual std::optional<std::string> Read(const BookPart& part) = 0;
};

}  // namespace download
