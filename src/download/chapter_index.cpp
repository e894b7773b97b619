/*
 * Reads and writes the per-book chapter index, an INI document kept in GB18030, whose
 * chapter-keyed sections use the decimal chapter number as key. WriteBookIndex rebuilds the whole
 * file and puts the written-records section last, so that AppendChapterRecord can add one
 * "k=size,digest" line per chapter file as it is written and have it land in that section.
 * ReadBookIndex keeps only entries whose key is a chapter from 1 to count and whose value parses,
 * so a damaged or edited line drops out instead of failing the read. AsIndexed sends a list
 * through the same bytes and parsing, so chapters held in memory equal those read back from the
 * file later.
 */
#include "download/chapter_index.h"

#include <charconv>
#include <cstddef>
#include <optional>
#include <utility>

#include "download/file_names.h"
#include "storage/file_io.h"
#include "storage/ini_file.h"

namespace download {
namespace {

constexpr const char* kBookSection = "书籍";
constexpr const char* kSourceKey = "书源";
constexpr const char* kLinkKey = "链接";
constexpr const char* kNamesSection = "章节名字";
constexpr const char* kLinksSection = "章节链接";
constexpr const char* kFilesSection = "文件";
constexpr const char* kSuspectSection = "可疑章节";
constexpr const char* kWrittenSection = "已下载";
constexpr std::size_t kIndexReadCap = 10239;
// A SHA-256 digest written as hex is 64 characters.
constexpr std::size_t kDigestLength = 64;
// Index files are the program's own: GB18030, as they always were.
constexpr storage::IniFormat kIndexFormat = storage::kGb18030Ini;

// "size,digest"
std::string RecordText(const ChapterRecord& record) {
  return std::to_string(record.size) + "," + record.digest;
}

// Accepts only "<decimal size>,<64 lowercase hex digits>": "120,<digest>" parses, while
// "12x,<digest>" fails because from_chars stops before the comma, and an uppercase hex digit or a
// shorter digest fails the check below.
std::optional<ChapterRecord> ParseRecord(std::string_view text) {
  const std::size_t comma = text.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  ChapterRecord record;
  const char* end = text.data() + comma;
  // record.size is unsigned, so from_chars rejects a leading minus sign, and a size beyond 64 bits
  // fails as out of range.
  auto [at, error] = std::from_chars(text.data(), end, record.size);
  if (error != std::errc() || at != end) return std::nullopt;
  record.digest = std::string(text.substr(comma + 1));
  if (record.digest.size() != kDigestLength ||
      record.digest.find_first_not_of("0123456789abcdef") != std::string::npos) {
    return std::nullopt;
  }
  return record;
}

// The index at `path` as a document, empty when there is none; nothing,
// with `error`, when a file there cannot be read.
std::optional<storage::IniDocument> LoadIndex(const std::string& path, bool followLink,
                                              std::string& error) {
  // A missing path gives an empty document, so the first write creates the file; a path that
  // exists but cannot be read is an error, never an empty index.
  if (storage::KindOfPath(path) == storage::PathKind::kMissing) {
    return storage::IniDocument::FromBytes("", kIndexFormat);
  }
  storage::ReadResult read =
      storage::ReadFile(path, {.followLink = followLink, .maxSize = kMaxIndexBytes});
  if (!read.bytes) {
    error = std::move(read.error);
    return std::nullopt;
  }
  return storage::IniDocument::FromBytes(*read.bytes, kIndexFormat);
}

// Gives 0 for any key that is not a whole decimal number ("", "3a", " 3"); every caller then drops
// it, because it only accepts chapters 1 and up.
int ParseNumber(std::string_view text) {
  int n = 0;
  auto [at, error] = std::from_chars(text.data(), text.data() + text.size(), n);
  return error == std::errc() && at == text.data() + text.size() ? n : 0;
}

// Keys run from "1" to "N", one per chapter in list order, so position i is chapter i + 1.
std::vector<std::pair<std::string, std::string>> Keyed(const std::vector<ChapterEntry>& chapters,
                                                       bool names) {
  std::vector<std::pair<std::string, std::string>> values;
  values.reserve(chapters.size());
  for (std::size_t i = 0; i < chapters.size(); ++i) {
    values.emplace_back(std::to_string(i + 1), names ? chapters[i].name : chapters[i].link);
  }
  return values;
}

// count alone decides how many entries come back, whatever the file lists; key k is looked up in
// both sections.
std::vector<ChapterEntry> ChaptersOf(const storage::IniDocument& doc, int count) {
  auto names = doc.SectionValues(kNamesSection, kIndexReadCap);
  auto links = doc.SectionValues(kLinksSection, kIndexReadCap);
  std::vector<ChapterEntry> chapters;
  for (int k = 1; k <= count; ++k) {
    const std::string key = std::to_string(k);
    chapters.push_back({std::move(names[key]), std::move(links[key])});
  }
  return chapters;
}

}  // namespace

ChapterRecord ChapterRecord::Of(std::string_view bytes) {
  return {bytes.size(), storage::Sha256Hex(bytes)};
}

bool ChapterRecord::Matches(std::string_view bytes) const {
  return bytes.size() == size && storage::Sha256Hex(bytes) == digest;
}

ChapterEntry AsIndexed(const ChapterEntry& entry) {
  return AsIndexed(std::vector<ChapterEntry>{entry}).front();
}

std::vector<ChapterEntry> AsIndexed(const std::vector<ChapterEntry>& chapters) {
  // Built from an empty document, so no other file's sections mix into the round trip.
  storage::IniDocument doc = storage::IniDocument::FromBytes("", kIndexFormat);
  doc.SetValues(kNamesSection, Keyed(chapters, true));
  doc.SetValues(kLinksSection, Keyed(chapters, false));
  // Through the file's bytes, as a reader of the file sees them.
  return ChaptersOf(storage::IniDocument::FromBytes(doc.Bytes(), kIndexFormat),
                    static_cast<int>(chapters.size()));
}

// Loads what stands at path, following a link, and replaces only the two chapter-list sections; a
// file that cannot be read makes this return false without writing.
bool WriteChapterIndex(const std::string& path, const std::vector<ChapterEntry>& chapters) {
  std::string error;
  std::optional<storage::IniDocument> doc = LoadIndex(path, true, error);
  if (!doc) return false;
  doc->SetValues(kNamesSection, Keyed(chapters, true));
  doc->SetValues(kLinksSection, Keyed(chapters, false));
  return doc->Save(path).ok();
}

// An unreadable index falls back to an empty document, which gives count entries whose name and
// link come from the lookup of a missing key.
std::vector<ChapterEntry> ReadChapterIndex(const std::string& path, int count) {
  std::string error;
  return ChaptersOf(
      LoadIndex(path, true, error).value_or(storage::IniDocument::FromBytes("", kIndexFormat)),
      count);
}

storage::WriteResult WriteBookIndex(const std::string& path, const BookIdentity& book,
                                    const std::vector<ChapterEntry>& chapters,
                                    const std::map<int, std::string>& fileNames,
                                    const std::map<int, ChapterRecord>& written,
                                    const std::map<int, Suspicion>& suspects) {
  // The chapter lists of an earlier, longer list stay below the new keys;
  // the rest of the file is this download's own.
  storage::IniDocument doc = storage::IniDocument::FromBytes("", kIndexFormat);
  // Only a regular file is loaded, with links not followed; for a link or a missing path the
  // document starts empty, and the save then replaces it.
  if (storage::KindOfPath(path) == storage::PathKind::kRegularFile) {
    std::string error;
    std::optional<storage::IniDocument> earlier = LoadIndex(path, false, error);
    if (!earlier) return {"无法读取原有的索引文件：" + error};
    doc = std::move(*earlier);
  }
  doc.SetValues(kBookSection, {{kSourceKey, book.source.Text()}, {kLinkKey, book.bookLink}});
  doc.SetValues(kNamesSection, Keyed(chapters, true));
  doc.SetValues(kLinksSection, Keyed(chapters, false));
  // Removed before it is set, so names from an earlier run cannot outlive this plan; when there
  // are no names the section is left out entirely.
  doc.RemoveSection(kFilesSection);
  if (!fileNames.empty()) {
    std::vector<std::pair<std::string, std::string>> names;
    for (const auto& [chapter, name] : fileNames) names.emplace_back(std::to_string(chapter), name);
    doc.SetValues(kFilesSection, names);
  }
  doc.RemoveSection(kSuspectSection);
  if (!suspects.empty()) {
    std::vector<std::pair<std::string, std::string>> reasons;
    for (const auto& [chapter, why] : suspects) {
      // A suspicion is kept only for a chapter that also has a record; one whose file no longer
      // counts is dropped.
      if (written.contains(chapter)) reasons.emplace_back(std::to_string(chapter), why.Reason());
    }
    if (!reasons.empty()) doc.SetValues(kSuspectSection, reasons);
  }
  // Made anew and last, so that records can be appended to the file.
  doc.RemoveSection(kWrittenSection);
  std::vector<std::pair<std::string, std::string>> records;
  for (const auto& [chapter, record] : written) {
    records.emplace_back(std::to_string(chapter), RecordText(record));
  }
  doc.SetValues(kWrittenSection, records);
  return doc.Save(path);
}

std::optional<BookIndex> ReadBookIndex(const std::string& path, int count) {
  std::string error;
  return ReadBookIndex(path, count, error);
}

// Unlike ReadChapterIndex, a link is not followed here, and a read failure is returned instead of
// being read as an empty index.
std::optional<BookIndex> ReadBookIndex(const std::string& path, int count, std::string& error) {
  storage::ReadResult read =
      storage::ReadFile(path, {.followLink = false, .maxSize = kMaxIndexBytes});
  if (!read.bytes) {
    error = std::move(read.error);
    return std::nullopt;
  }
  const storage::IniDocument doc = storage::IniDocument::FromBytes(*read.bytes, kIndexFormat);
  BookIndex index;
  // A source id that does not parse becomes a default SourceId rather than failing the whole read.
  index.book.source =
      sources::ParseSourceId(doc.Value(kBookSection, kSourceKey)).value_or(sources::SourceId());
  index.book.bookLink = doc.Value(kBookSection, kLinkKey, kIndexReadCap);
  index.chapters = ChaptersOf(doc, count);
  const auto records =
      doc.SectionValues(kWrittenSection, kIndexReadCap, storage::IniDocument::Repeats::kLastWins);
  for (const auto& [key, value] : records) {
    const int chapter = ParseNumber(key);
    // Records for chapters beyond count, such as those left by a longer list, are ignored.
    if (chapter < 1 || chapter > count) continue;
    if (std::optional<ChapterRecord> record = ParseRecord(value)) {
      index.written.emplace(chapter, std::move(*record));
    }
  }
  for (const auto& [key, name] : doc.SectionValues(kFilesSection, kIndexReadCap)) {
    const int chapter = ParseNumber(key);
    // One plain component, as the download makes them: never a way out of
    // the folder, whoever edited the file.
    if (chapter < 1 || chapter > count || name.empty() || name != SafeNameComponent(name)) {
      continue;
    }
    index.fileNames.emplace(chapter, name);
  }
  for (const auto& [key, reason] : doc.SectionValues(kSuspectSection, kIndexReadCap)) {
    const int chapter = ParseNumber(key);
    const std::optional<Suspicion> why = ParseSuspicion(reason);
    // Entries with a reason that ParseSuspicion rejects are ignored, just like keys outside the
    // range.
    if (chapter >= 1 && chapter <= count && why) index.suspects.emplace(chapter, *why);
  }
  return index;
}

// The line carries only digits, "=", ",", hex and CRLF; because the records section is always the
// file's last, each line appended joins it.
storage::WriteResult AppendChapterRecord(const std::string& path, int chapter,
                                         const ChapterRecord& record) {
  // ASCII only: the same bytes in the file's GB18030.
  return storage::AppendToFile(path, std::to_string(chapter) + "=" + RecordText(record) + "\r\n");
}

}  // namespace download
