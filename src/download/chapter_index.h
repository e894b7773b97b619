#pragma once
// The per-book chapter index: an INI file beside the chapter files with
// section "章节名字" and section "章节链接", keys "1".."N". Any thread; two
// calls on the same file must not overlap.

#include <string>
#include <vector>

namespace download {

struct ChapterEntry {
  std::string name;
  std::string link;
};

// Writes the index. Keys above N left by an earlier, longer list stay.
bool WriteChapterIndex(const std::string& path, const std::vector<ChapterEntry>& chapters);
// The chapters listed in an index file, keys "1".."count"; values trimmed
// and capped as every index read is.
std::vector<ChapterEntry> ReadChapterIndex(const std::string& path, int count);

}  // namespace download
