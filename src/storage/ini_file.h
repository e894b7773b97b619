#pragma once
// INI files with the semantics of the classic private-profile routines:
// section and key names compared without ASCII case, sections created on
// demand, a missing key reads as the empty text, values trimmed on read, and
// no line break ever written into a value. Each caller names the encodings
// its file may be in (IniFormat): GB18030 only, or UTF-8 as well for a file
// people edit; a file is written back in the encoding, byte-order mark and
// line breaks it was read with, and every line left unchanged is written
// back byte for byte as it was read (bytes that did not decode included).

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "storage/file_io.h"

namespace storage {

// How an INI file's text is stored.
enum class IniEncoding {
  kGb18030,
  kUtf8,         // without a byte-order mark
  kUtf8WithBom,  // EF BB BF first
};

// Which encodings a caller's file may be in.
struct IniFormat {
  // false: the file is GB18030, whatever its bytes. true: bytes that are
  // valid UTF-8, or that start with a UTF-8 byte-order mark, are read as
  // UTF-8 (GB18030 text of Chinese names is practically never valid UTF-8);
  // others as GB18030, unless UTF-8 leaves fewer of their bytes undecoded
  // (a UTF-8 file with a stray byte in it).
  bool acceptsUtf8;
  // With acceptsUtf8, the encoding of a file that does not exist yet and of
  // one whose bytes are ASCII only (the same in either encoding); without
  // it, every file is GB18030.
  IniEncoding newFile;
};

// A file only the program writes and reads, GB18030 always (the index files
// of downloads).
inline constexpr IniFormat kGb18030Ini{false, IniEncoding::kGb18030};

// An INI file held in memory, for callers that read or write many keys at
// once. The text is UTF-8 here, in the file's encoding on disk.
class IniDocument {
 public:
  // An empty document (in the format's new-file encoding) when the file is
  // missing or unreadable.
  static IniDocument Load(const std::string& path, const IniFormat& format);
  // std::nullopt when the file exists but cannot be read; an empty document
  // when it does not exist.
  static std::optional<IniDocument> TryLoad(const std::string& path, const IniFormat& format);
  // The file's bytes as the format reads them: the encoding, the byte-order
  // mark and the line breaks ("\n" when the first line ends so) are kept for
  // Bytes and Save.
  static IniDocument FromBytes(std::string_view bytes, const IniFormat& format);
  // UTF-8 text; GB18030 and "\r\n" for Bytes and Save.
  static IniDocument Parse(std::string_view utf8Text);

  IniEncoding encoding() const { return encoding_; }

  // The trimmed value, at most maxBytes long (cut on a character boundary);
  // empty when the section or the key is missing.
  std::string Value(std::string_view section, std::string_view key,
                    std::size_t maxBytes = kNoLimit) const;
  bool HasKey(std::string_view section, std::string_view key) const;
  // Sets the key, adding the section at the end and the key at the end of
  // its section when missing. Line breaks in the value become spaces.
  void SetValue(std::string_view section, std::string_view key, std::string_view value);

  // Many keys of one section at once, in one pass over the document (for
  // lists of thousands of keys); the same result as SetValue key by key.
  void SetValues(std::string_view section,
                 const std::vector<std::pair<std::string, std::string>>& values);
  // Every key of the section with its value as Value gives it, keys
  // lower-cased for lookup. A key written twice reads as its first line, as
  // with Value, or as its last for a section that lines are appended to.
  enum class Repeats { kFirstWins, kLastWins };
  std::unordered_map<std::string, std::string> SectionValues(
      std::string_view section, std::size_t maxBytes = kNoLimit,
      Repeats repeats = Repeats::kFirstWins) const;

  // Takes the section and its keys out of the document.
  void RemoveSection(std::string_view section);
  // Takes the key's line out of its section.
  void RemoveKey(std::string_view section, std::string_view key);

  std::string Text() const;   // UTF-8, every line ending in the file's line break
  std::string Bytes() const;  // Text in the file's encoding, after its byte-order mark if any
  WriteResult Save(const std::string& path, const WriteOptions& options = {}) const;

  static constexpr std::size_t kNoLimit = static_cast<std::size_t>(-1);

 private:
  // Index of the section's header line, or npos.
  std::size_t FindSection(std::string_view section) const;
  // Index of the key's line within the section starting at header `at`.
  std::size_t FindKey(std::size_t sectionAt, std::string_view key) const;

  struct Line {
    std::string text;                // UTF-8, without its line break
    std::optional<std::string> raw;  // the bytes it was read from, while unchanged
  };
  std::vector<Line> lines_;
  IniEncoding encoding_ = IniEncoding::kGb18030;
  std::string_view lineBreak_ = "\r\n";
};

// One key at a time, as the program's settings use them.
std::string ReadIniValue(const std::string& path, const IniFormat& format, std::string_view section,
                         std::string_view key, std::size_t maxBytes = IniDocument::kNoLimit);
// Creates the file when missing; an existing file keeps its encoding. Says
// why when it cannot be written, or read first (then it is left alone).
WriteResult WriteIniValue(const std::string& path, const IniFormat& format,
                          std::string_view section, std::string_view key, std::string_view value,
                          const WriteOptions& options = {});

}  // namespace storage
