/*
 * Reads an INI file's bytes, settles which encoding they are in, and splits them into lines that
 * each keep their decoded UTF-8 text and, while unchanged, the bytes they came from. Lookups and
 * edits scan those lines: FindSection finds a header, FindKey walks from it to the next header,
 * and the setters and removers work in place on the line list. Bytes writes unchanged lines back
 * as read and encodes only edited runs, and Save writes that result out. WriteIniValue holds one
 * process-wide mutex across its load, change and save.
 */
#include "storage/ini_file.h"

#include <QFileInfo>
#include <QString>
#include <algorithm>
#include <mutex>

#include "storage/file_io.h"
#include "text/charset.h"
#include "text/text_ops.h"
#include "text/utf8.h"

namespace storage {
namespace {

// Local "not found" index, the same all-ones value as std::string_view::npos.
constexpr std::size_t npos = static_cast<std::size_t>(-1);
constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

// Spaces and tabs go from both ends, a '\r' only from the end: " key \r" becomes "key".
std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) {
    s.remove_suffix(1);
  }
  return s;
}

// The name of a section header line, or nullopt-like empty view with ok=false.
bool SectionName(std::string_view line, std::string_view& name) {
  line = TrimBlanks(line);
  // "[a]b" names "a" (text after ']' is ignored), "[ a ]" names "a", "[]" names the empty text,
  // and "[a" is no header.
  if (!line.starts_with('[')) return false;
  size_t close = line.find(']');
  if (close == std::string_view::npos) return false;
  name = TrimBlanks(line.substr(1, close - 1));
  return true;
}

// Each CR or LF becomes one space, so "a\r\nb" becomes "a  b" and a name or value can never split
// into two lines when written.
std::string OneLine(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  return out;
}

// A function-local static, built on first use and shared by every WriteIniValue call in the
// process.
std::mutex& WriteMutex() {
  static std::mutex mutex;
  return mutex;
}

// How many characters of `text` stand for bytes that could not be decoded.
std::size_t Replacements(std::string_view text) {
  // Each search starts past the previous match, so matches are counted without overlap.
  std::size_t count = 0;
  for (std::size_t at = text.find(text::kReplacementCharacter); at != std::string_view::npos;
       at = text.find(text::kReplacementCharacter, at + text::kReplacementCharacter.size())) {
    ++count;
  }
  return count;
}

}  // namespace

IniDocument IniDocument::Load(const std::string& path, const IniFormat& format) {
  // An unreadable existing file also yields an empty document; FromBytes("") gives format.newFile
  // with acceptsUtf8 (empty bytes are valid, all-ASCII UTF-8) and GB18030 without.
  return TryLoad(path, format).value_or(FromBytes("", format));
}

std::optional<IniDocument> IniDocument::TryLoad(const std::string& path, const IniFormat& format) {
  std::optional<std::string> bytes = ReadFileBytes(path);
  if (!bytes) {
    // A failed read means either "missing" or "unreadable"; only an existing path yields nullopt,
    // which callers use to avoid overwriting it.
    if (QFileInfo::exists(QString::fromStdString(path))) return std::nullopt;
    return FromBytes("", format);
  }
  return FromBytes(*bytes, format);
}

IniDocument IniDocument::FromBytes(std::string_view bytes, const IniFormat& format) {
  IniDocument doc;
  // The order matters: the BOM test comes before validity, so a BOM file with bad bytes is still
  // read as UTF-8, sanitized.
  if (!format.acceptsUtf8) {
    doc = Parse(text::FromGbk(bytes));
    doc.encoding_ = IniEncoding::kGb18030;
  } else if (bytes.starts_with(kUtf8Bom)) {
    doc = Parse(text::SanitizeUtf8(bytes.substr(kUtf8Bom.size())));
    doc.encoding_ = IniEncoding::kUtf8WithBom;
  } else if (text::IsValidUtf8(bytes)) {
    doc = Parse(bytes);
    // An all-ASCII file reads the same in either encoding, so it takes the format's choice:
    // "[a]\r\nk=v" gets format.newFile.
    const bool ascii = std::all_of(bytes.begin(), bytes.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    doc.encoding_ = ascii ? format.newFile : IniEncoding::kUtf8;
  } else {
    // GB18030, unless this is UTF-8 with a few stray bytes: fewer than
    // GB18030 would have to replace (UTF-8 Chinese read as GB18030 falls
    // out of step at its first odd byte, GB18030 Chinese is no UTF-8 at all).
    std::string asGb18030 = text::FromGbk(bytes);
    std::string asUtf8 = text::SanitizeUtf8(bytes);
    // A tie goes to UTF-8. A UTF-8 file with one stray byte gives one replacement here, while
    // GB18030 falls out of step and replaces more.
    if (Replacements(asUtf8) <= Replacements(asGb18030)) {
      doc = Parse(asUtf8);
      doc.encoding_ = IniEncoding::kUtf8;
    } else {
      doc = Parse(asGb18030);
      doc.encoding_ = IniEncoding::kGb18030;
    }
  }
  const std::size_t firstBreak = bytes.find('\n');
  // Only the first '\n' decides: one not preceded by '\r' switches to "\n"; a file with no '\n'
  // keeps "\r\n". firstBreak == 0 keeps the index in range.
  if (firstBreak != std::string_view::npos && (firstBreak == 0 || bytes[firstBreak - 1] != '\r')) {
    doc.lineBreak_ = "\n";
  }
  // Each line keeps the bytes it was read from, its own line break
  // included, and is written back as it was unless it changes. ("\n" is
  // one byte in every encoding read here, never part of a character; when
  // the decoded lines do not pair with the byte lines, nothing is kept.)
  if (doc.encoding_ == IniEncoding::kUtf8WithBom) bytes.remove_prefix(kUtf8Bom.size());
  std::vector<std::string_view> raw;
  // Each piece keeps its own '\n'; "a\r\nb" gives "a\r\n" and "b", and a final '\n' leaves no
  // empty piece, just as Parse adds no empty last line.
  for (std::size_t start = 0; start < bytes.size();) {
    const std::size_t end = bytes.find('\n', start);
    const std::size_t next = end == std::string_view::npos ? bytes.size() : end + 1;
    raw.push_back(bytes.substr(start, next - start));
    start = next;
  }
  // When the counts differ, no line keeps raw bytes and Bytes re-encodes the whole document.
  if (raw.size() == doc.lines_.size()) {
    for (std::size_t i = 0; i < raw.size(); ++i) doc.lines_[i].raw = std::string(raw[i]);
  }
  return doc;
}

// Lines split on '\n' with one trailing '\r' dropped; empty text gives no lines. No line gets raw
// bytes, and the defaults stay GB18030 and "\r\n".
IniDocument IniDocument::Parse(std::string_view utf8Text) {
  IniDocument doc;
  size_t start = 0;
  while (start < utf8Text.size()) {
    size_t end = utf8Text.find('\n', start);
    if (end == std::string_view::npos) end = utf8Text.size();
    std::string_view line = utf8Text.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    doc.lines_.push_back(Line{std::string(line)});
    start = end + 1;
  }
  return doc;
}

// Returns the first matching header only, so keys in a later section of the same name are never
// found.
std::size_t IniDocument::FindSection(std::string_view section) const {
  std::string_view wanted = TrimBlanks(section);
  for (size_t i = 0; i < lines_.size(); ++i) {
    std::string_view name;
    if (SectionName(lines_[i].text, name) && text::EqualsNoCase(name, wanted)) return i;
  }
  return npos;
}

// Only lines with '=' count, compared on the trimmed text before the first '='; a comment line
// holding '=' is compared like a key.
std::size_t IniDocument::FindKey(std::size_t sectionAt, std::string_view key) const {
  std::string_view wanted = TrimBlanks(key);
  for (size_t i = sectionAt + 1; i < lines_.size(); ++i) {
    std::string_view name;
    if (SectionName(lines_[i].text, name)) break;
    size_t eq = lines_[i].text.find('=');
    if (eq == std::string::npos) continue;
    if (text::EqualsNoCase(TrimBlanks(std::string_view(lines_[i].text).substr(0, eq)), wanted)) {
      return i;
    }
  }
  return npos;
}

std::string IniDocument::Value(std::string_view section, std::string_view key,
                               std::size_t maxBytes) const {
  size_t sectionAt = FindSection(section);
  if (sectionAt == npos) return {};
  size_t keyAt = FindKey(sectionAt, key);
  if (keyAt == npos) return {};
  std::string_view line = lines_[keyAt].text;
  // Everything after the first '=' is the value: "k = a=b " reads as "a=b".
  return text::CutToCharBoundary(std::string(TrimBlanks(line.substr(line.find('=') + 1))),
                                 maxBytes);
}

bool IniDocument::HasKey(std::string_view section, std::string_view key) const {
  size_t sectionAt = FindSection(section);
  return sectionAt != npos && FindKey(sectionAt, key) != npos;
}

void IniDocument::SetValue(std::string_view section, std::string_view key, std::string_view value) {
  SetValues(section, {{std::string(key), std::string(value)}});
}

void IniDocument::SetValues(std::string_view section,
                            const std::vector<std::pair<std::string, std::string>>& values) {
  size_t sectionAt = FindSection(section);
  if (sectionAt == npos) {
    // A missing section is appended at the very end, its header built from the trimmed name with
    // line breaks made spaces.
    lines_.push_back(Line{"[" + OneLine(TrimBlanks(section)) + "]"});
    sectionAt = lines_.size() - 1;
  }
  // The section's keys and where it ends, in one pass.
  std::unordered_map<std::string, size_t> keyLines;
  // insertAt follows the section's last non-blank line, so new keys land before the blank lines
  // that separate it from the next header.
  size_t insertAt = sectionAt + 1;
  for (size_t i = sectionAt + 1; i < lines_.size(); ++i) {
    std::string_view name;
    if (SectionName(lines_[i].text, name)) break;
    if (!TrimBlanks(lines_[i].text).empty()) insertAt = i + 1;
    size_t eq = lines_[i].text.find('=');
    if (eq == std::string::npos) continue;
    // emplace keeps the first line of a repeated key, the same line FindKey returns.
    keyLines.emplace(text::AsciiLower(TrimBlanks(std::string_view(lines_[i].text).substr(0, eq))),
                     i);
  }
  std::vector<std::string> added;
  for (const auto& [key, value] : values) {
    std::string line = OneLine(TrimBlanks(key)) + "=" + OneLine(value);
    const std::string lookup = text::AsciiLower(TrimBlanks(key));
    auto it = keyLines.find(lookup);
    // npos marks a key already queued as new, so a second value for it is queued too and settled
    // below.
    if (it != keyLines.end() && it->second != npos) {
      // The new Line has no raw bytes, so Bytes re-encodes it.
      lines_[it->second] = Line{std::move(line)};
    } else {
      // New keys go in below; one given twice is settled there.
      if (it == keyLines.end()) keyLines.emplace(lookup, npos);
      added.push_back(std::move(line));
    }
  }
  // Keys given twice among the new ones: the last value wins, as key by key.
  if (!added.empty()) {
    std::unordered_map<std::string, size_t> addedAt;
    std::vector<Line> unique;
    for (std::string& line : added) {
      std::string lookup =
          text::AsciiLower(TrimBlanks(std::string_view(line).substr(0, line.find('='))));
      if (auto it = addedAt.find(lookup); it != addedAt.end()) {
        unique[it->second] = Line{std::move(line)};
      } else {
        addedAt.emplace(std::move(lookup), unique.size());
        unique.push_back(Line{std::move(line)});
      }
    }
    // Existing keys were replaced in place, so all indices found above stay valid up to this
    // single insert.
    lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(insertAt),
                  std::make_move_iterator(unique.begin()), std::make_move_iterator(unique.end()));
  }
}

std::unordered_map<std::string, std::string> IniDocument::SectionValues(std::string_view section,
                                                                        std::size_t maxBytes,
                                                                        Repeats repeats) const {
  std::unordered_map<std::string, std::string> values;
  size_t sectionAt = FindSection(section);
  if (sectionAt == npos) return values;
  for (size_t i = sectionAt + 1; i < lines_.size(); ++i) {
    std::string_view name;
    if (SectionName(lines_[i].text, name)) break;
    std::string_view line = lines_[i].text;
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = text::AsciiLower(TrimBlanks(line.substr(0, eq)));
    std::string value =
        text::CutToCharBoundary(std::string(TrimBlanks(line.substr(eq + 1))), maxBytes);
    if (repeats == Repeats::kLastWins) {
      // The later line's value overwrites the earlier one.
      values.insert_or_assign(std::move(key), std::move(value));
    } else {
      // emplace leaves the first line's value in place.
      values.emplace(std::move(key), std::move(value));
    }
  }
  return values;
}

void IniDocument::RemoveKey(std::string_view section, std::string_view key) {
  const size_t sectionAt = FindSection(section);
  if (sectionAt == npos) return;
  const size_t keyAt = FindKey(sectionAt, key);
  // Only the first line of a repeated key is removed; a later copy then becomes visible to Value.
  if (keyAt != npos) lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(keyAt));
}

void IniDocument::RemoveSection(std::string_view section) {
  const size_t sectionAt = FindSection(section);
  if (sectionAt == npos) return;
  size_t end = sectionAt + 1;
  std::string_view name;
  while (end < lines_.size() && !SectionName(lines_[end].text, name)) ++end;
  // Comments and blank lines up to the next header go with the section.
  lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(sectionAt),
               lines_.begin() + static_cast<std::ptrdiff_t>(end));
}

std::string IniDocument::Text() const {
  std::string text;
  for (const Line& line : lines_) {
    // Raw bytes are ignored here; every line, the last included, ends in lineBreak_.
    text += line.text;
    text += lineBreak_;
  }
  return text;
}

// Edited lines collect in `changed` and are encoded together; unchanged lines are copied as read,
// so undecodable bytes in them survive.
std::string IniDocument::Bytes() const {
  std::string bytes(encoding_ == IniEncoding::kUtf8WithBom ? kUtf8Bom : std::string_view());
  std::string changed;  // a run of lines written anew, encoded at once
  auto flush = [&] {
    if (changed.empty()) return;
    // For both UTF-8 encodings the text is written as it is.
    bytes += encoding_ == IniEncoding::kGb18030 ? text::ToGbk(changed) : changed;
    changed.clear();
  };
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    const Line& line = lines_[i];
    if (!line.raw) {
      changed += line.text;
      changed += lineBreak_;
      continue;
    }
    flush();
    bytes += *line.raw;
    // A last line without a break that is no longer last gets one.
    if (!line.raw->ends_with('\n') && i + 1 < lines_.size()) bytes += lineBreak_;
  }
  flush();
  return bytes;
}

WriteResult IniDocument::Save(const std::string& path, const WriteOptions& options) const {
  return WriteFileAtomically(path, Bytes(), options);
}

std::string ReadIniValue(const std::string& path, const IniFormat& format, std::string_view section,
                         std::string_view key, std::size_t maxBytes) {
  // Loads and parses the whole file on every call.
  return IniDocument::Load(path, format).Value(section, key, maxBytes);
}

WriteResult WriteIniValue(const std::string& path, const IniFormat& format,
                          std::string_view section, std::string_view key, std::string_view value,
                          const WriteOptions& options) {
  // Held across the read, change and write, so two writes in this process cannot both read the old
  // file and lose one key.
  std::lock_guard lock(WriteMutex());
  std::optional<IniDocument> loaded = IniDocument::TryLoad(path, format);
  // Never replace a file we could not read.
  if (!loaded) return {"无法读取这个文件"};
  IniDocument& doc = *loaded;
  doc.SetValue(section, key, value);
  return doc.Save(path, options);
}

}  // namespace storage
