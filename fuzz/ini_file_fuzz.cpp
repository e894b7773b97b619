// The INI module on any file: parsed, read, changed and written back.
// Input: a byte of options (bit 0: the file is GB18030 as on disk, else
// UTF-8 as given; bit 1: loaded from bytes as an index file, else as a
// settings file), a byte for the read cap (0: none), then the file, NUL,
// a section, NUL, a key, NUL, a value, NUL, a second key, NUL, its value.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fuzz_input.h"
#include "storage/ini_file.h"
#include "text/charset.h"
#include "text/text_ops.h"
#include "text/utf8.h"

namespace {

using storage::IniDocument;

std::string TrimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) {
    s.remove_suffix(1);
  }
  return std::string(s);
}

// A value as it reads back: on one line, blanks trimmed.
std::string AsRead(std::string_view value) {
  std::string line(value);
  for (char& c : line) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  return TrimBlanks(line);
}

// Names the file format can hold: no line breaks, no "]" in a section
// name, no "=" in a key and no key that would read as a section header.
bool Writable(std::string_view section, std::string_view key) {
  return section.find_first_of("\r\n]") == std::string_view::npos &&
         key.find_first_of("\r\n=") == std::string_view::npos && !TrimBlanks(key).starts_with('[');
}

// Every key of the section reads as SectionValues lists it.
void CheckSection(const IniDocument& doc, std::string_view section, std::size_t cap) {
  for (const auto& [key, value] : doc.SectionValues(section, cap)) {
    FUZZ_CHECK(doc.HasKey(section, key));
    FUZZ_CHECK(doc.Value(section, key, cap) == value);
    FUZZ_CHECK(value.size() <= cap);
  }
}

// The lines of `bytes` without their line breaks.
std::vector<std::string_view> Lines(std::string_view bytes) {
  std::vector<std::string_view> lines;
  for (std::size_t start = 0; start < bytes.size();) {
    std::size_t end = bytes.find('\n', start);
    if (end == std::string_view::npos) end = bytes.size();
    std::string_view line = bytes.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

// A file loaded from its bytes is written back as those bytes, and a change
// of one key leaves every other line's bytes as they were, in order.
void CheckBytesKept(std::string_view file, const storage::IniFormat& format,
                    std::string_view section, std::string_view key, std::string_view value) {
  IniDocument loaded = IniDocument::FromBytes(file, format);
  FUZZ_CHECK(loaded.Bytes() == file);
  if (!Writable(section, key) || file.starts_with("\xEF\xBB\xBF")) return;
  loaded.SetValue(section, key, value);
  const std::string changed = loaded.Bytes();
  const std::vector<std::string_view> before = Lines(file);
  const std::vector<std::string_view> after = Lines(changed);
  if (before.size() > 2000 || after.size() > 2000) return;
  // The longest run of the old lines found in order among the new: all but
  // the changed one.
  std::vector<std::size_t> row(after.size() + 1, 0);
  for (std::string_view line : before) {
    std::size_t diagonal = 0;
    for (std::size_t j = 1; j <= after.size(); ++j) {
      const std::size_t above = row[j];
      row[j] = line == after[j - 1] ? diagonal + 1 : std::max(row[j], row[j - 1]);
      diagonal = above;
    }
  }
  FUZZ_CHECK(row[after.size()] + 1 >= before.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input input(data, size);
  const std::uint8_t options = input.Byte();
  const std::uint8_t capByte = input.Byte();
  const std::size_t cap = capByte == 0 ? IniDocument::kNoLimit : capByte;
  const std::string_view file = input.Piece();
  const std::string_view section = input.Piece();
  const std::string_view key = input.Piece();
  const std::string_view value = input.Piece();
  const std::string_view key2 = input.Piece();
  const std::string_view value2 = input.Rest();

  CheckBytesKept(file,
                 options & 2 ? storage::kGb18030Ini
                             : storage::IniFormat{true, storage::IniEncoding::kUtf8},
                 section, key, value);

  IniDocument doc = IniDocument::Parse(options & 1 ? text::FromGbk(file) : std::string(file));
  // The text written is the text read back.
  FUZZ_CHECK(IniDocument::Parse(doc.Text()).Text() == doc.Text());
  CheckSection(doc, section, cap);
  FUZZ_CHECK(doc.Value(section, key, cap) == text::CutToCharBoundary(doc.Value(section, key), cap));

  // Keys set one by one or all at once give the same file; each reads back
  // as set, the section's other keys keep their values.
  const auto valuesBefore = doc.SectionValues(section);
  IniDocument batch = doc;
  doc.SetValue(section, key, value);
  doc.SetValue(section, key2, value2);
  batch.SetValues(
      section, {{std::string(key), std::string(value)}, {std::string(key2), std::string(value2)}});
  if (Writable(section, key) && Writable(section, key2)) {
    FUZZ_CHECK(batch.Text() == doc.Text());
    const std::string lookup = text::AsciiLower(TrimBlanks(key));
    const std::string lookup2 = text::AsciiLower(TrimBlanks(key2));
    FUZZ_CHECK(doc.HasKey(section, key) && doc.HasKey(section, key2));
    FUZZ_CHECK(doc.Value(section, key2) == AsRead(value2));
    if (lookup != lookup2) FUZZ_CHECK(doc.Value(section, key) == AsRead(value));
    const auto valuesAfter = doc.SectionValues(section);
    for (const auto& [other, otherValue] : valuesBefore) {
      if (other == lookup || other == lookup2) continue;
      FUZZ_CHECK(valuesAfter.at(other) == otherValue);
    }
  }
  CheckSection(doc, section, cap);
  FUZZ_CHECK(IniDocument::Parse(doc.Text()).Text() == doc.Text());

  // Saved as GB18030 and loaded again, the file reads the same.
  const std::string written = doc.Text();
  if (text::IsValidUtf8(written)) FUZZ_CHECK(text::FromGbk(text::ToGbk(written)) == written);

  // Removed as often as it is there, the section has no key left.
  for (std::string last; last != doc.Text();) {
    last = doc.Text();
    doc.RemoveSection(section);
  }
  FUZZ_CHECK(doc.SectionValues(section).empty() && !doc.HasKey(section, key));
  return 0;
}
