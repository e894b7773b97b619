#include "download/chapter_index.h"

#include <cstddef>
#include <optional>
#include <utility>

#include "storage/ini_file.h"

namespace download {
namespace {

constexpr const char* kNamesSection = "章节名字";
constexpr const char* kLinksSection = "章节链接";
constexpr std::size_t kIndexReadCap = 10239;

}  // namespace

bool WriteChapterIndex(const std::string& path, const std::vector<ChapterEntry>& chapters) {
  std::optional<storage::IniDocument> doc = storage::IniDocument::TryLoad(path);
  if (!doc) return false;
  std::vector<std::pair<std::string, std::string>> names, links;
  for (std::size_t i = 0; i < chapters.size(); ++i) {
    const std::string key = std::to_string(i + 1);
    names.emplace_back(key, chapters[i].name);
    links.emplace_back(key, chapters[i].link);
  }
  doc->SetValues(kNamesSection, names);
  doc->SetValues(kLinksSection, links);
  return doc->Save(path);
}

std::vector<ChapterEntry> ReadChapterIndex(const std::string& path, int count) {
  const storage::IniDocument doc = storage::IniDocument::Load(path);
  auto names = doc.SectionValues(kNamesSection, kIndexReadCap);
  auto links = doc.SectionValues(kLinksSection, kIndexReadCap);
  std::vector<ChapterEntry> chapters;
  for (int k = 1; k <= count; ++k) {
    const std::string key = std::to_string(k);
    chapters.push_back({std::move(names[key]), std::move(links[key])});
  }
  return chapters;
}

}  // namespace download
