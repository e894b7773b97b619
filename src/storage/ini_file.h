#pragma once
// INI files with the semantics of the classic private-profile routines:
// GB18030 on disk, section and key names compared without ASCII case,
// sections created on demand, a missing key reads as the empty text, values
// trimmed on read, and no line break ever written into a value.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace storage {

// An INI file held in memory, for callers that read or write many keys at
// once. The text is UTF-8 here and GB18030 in the file.
class IniDocument {
 public:
  // An empty document when the file is missing or unreadable.
  static IniDocument Load(const std::string& path);
  // std::nullopt when the file exists but cannot be read; an empty document
  // when it does not exist.
  static std::optional<IniDocument> TryLoad(const std::string& path);
  static IniDocument Parse(std::string_view utf8Text);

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

  std::string Text() const;  // UTF-8, lines ending in "\r\n"
  bool Save(const std::string& path) const;

  static constexpr std::size_t kNoLimit = static_cast<std::size_t>(-1);

 private:
  // Index of the section's header line, or npos.
  std::size_t FindSection(std::string_view section) const;
  // Index of the key's line within the section starting at header `at`.
  std::size_t FindKey(std::size_t sectionAt, std::string_view key) const;

  std::vector<std::string> lines_;
};

// One key at a time, as the program's settings use them.
std::string ReadIniValue(const std::string& path, std::string_view section, std::string_view key,
                         std::size_t maxBytes = IniDocument::kNoLimit);
// Creates the file when missing. False when it cannot be written.
bool WriteIniValue(const std::string& path, std::string_view section, std::string_view key,
                   std::string_view value);

}  // namespace storage
