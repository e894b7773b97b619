#pragma once
// The documents inside an EPUB book, as text: the chapters, the package
// document, the tables of contents, the cover page, and what makes page text
// fit for XML. No files, no archive: the writer (epub_writer.h) packs these.
// Stateless, any thread.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace download::epub {

inline constexpr const char* kUntitled = "未命名";

// `text` without bytes that are not UTF-8 and characters XML cannot hold.
std::string CleanText(std::string_view text);
// Spaces a paragraph may start or end with cut off: CSS indents it instead.
std::string_view TrimSpaces(std::string_view text);
// The chapter's name as shown: clean, on one line, never empty.
std::string ChapterLabel(std::string_view name, std::size_t number);

// "c00001.xhtml" for chapter 1.
std::string ChapterFileName(std::size_t number);
// Chapter `label` with `text`, a paragraph per non-empty line.
std::string ChapterDocument(const std::string& label, std::string_view text);

// META-INF/container.xml and the style sheet.
extern const char* const kContainer;
extern const char* const kStyle;

struct Cover {
  std::string mediaType;
  std::string fileName;  // beside the package document
};
// The cover's kind, when its bytes are a picture of a kind readers know
// that decodes as that kind; nothing otherwise. A picture with the right
// first bytes and anything after them would make a broken book.
std::optional<Cover> CoverKind(std::string_view bytes);
std::string CoverDocument(const Cover& cover, const std::string& title);

struct BookParts {
  std::string identifier;
  std::string title;   // clean, never empty
  std::string author;  // clean
  std::string link;    // clean
  std::optional<Cover> cover;
  const std::vector<std::string>* labels;
};
std::string PackageDocument(const BookParts& book);
std::string NavigationDocument(const BookParts& book);
std::string NcxDocument(const BookParts& book);

}  // namespace download::epub
