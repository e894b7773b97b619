#include "download/book_revision.h"

#include <algorithm>
#include <unordered_map>

#include "text/utf8.h"

namespace download {
namespace {

bool IsPunctuationOrSpace(char32_t c) {
  if (c < 0x80) {
    return !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'));
  }
  return c == 0x00A0 || (c >= 0x2000 && c <= 0x206F) ||  // general punctuation, spaces
         (c >= 0x3000 && c <= 0x303F) ||                 // CJK symbols and punctuation
         (c >= 0xFE30 && c <= 0xFE6F) ||                 // CJK compatibility and small forms
         (c >= 0xFF01 && c <= 0xFF65 && !(c >= 0xFF10 && c <= 0xFF19) &&
          !(c >= 0xFF21 && c <= 0xFF3A) && !(c >= 0xFF41 && c <= 0xFF5A)) ||
         c == 0x00B7 || c == 0x2027 || c == 0xFEFF;
}

}  // namespace

std::string NormalTitle(std::string_view title) {
  std::string out;
  for (std::size_t at = 0; at < title.size();) {
    const std::size_t length = text::Utf8SequenceLength(title, at);
    if (length == 0) {
      ++at;
      continue;
    }
    char32_t c = text::DecodeUtf8Sequence(title, at, length);
    at += length;
    if (c >= 0xFF10 && c <= 0xFF5A) c -= 0xFEE0;  // full-width letters and digits
    if (IsPunctuationOrSpace(c)) continue;
    if (c >= 'A' && c <= 'Z') c += 'a' - 'A';
    text::AppendUtf8(c, out);
  }
  return out;
}

BookRevision ReviseBook(const std::vector<HeldChapter>& held,
                        const std::vector<ChapterEntry>& listed, bool fetchAll) {
  const int heldCount = static_cast<int>(held.size());
  const int listedCount = static_cast<int>(listed.size());
  std::vector<int> heldTo(held.size(), -1);        // the row each held chapter is
  std::vector<int> listedFrom(listed.size(), -1);  // the held chapter each row is
  const auto match = [&](int h, int l) {
    heldTo[static_cast<std::size_t>(h)] = l;
    listedFrom[static_cast<std::size_t>(l)] = h;
  };

  // By link first: a link the book holds twice matches the list's rows of
  // that link in order.
  std::unordered_map<std::string, std::vector<int>> rowsOfLink;
  for (int l = listedCount - 1; l >= 0; --l) {
    const std::string& link = listed[static_cast<std::size_t>(l)].link;
    if (!link.empty()) rowsOfLink[link].push_back(l);
  }
  for (int h = 0; h < heldCount; ++h) {
    const auto rows = rowsOfLink.find(held[static_cast<std::size_t>(h)].link);
    if (rows == rowsOfLink.end() || rows->second.empty()) continue;
    match(h, rows->second.back());
    rows->second.pop_back();
  }

  // Then by title, in order: a held chapter without a row of its link takes
  // the first free row of its title between the rows its neighbours matched,
  // never one beyond them.
  std::unordered_map<std::string, std::vector<int>> rowsOfTitle;
  for (int l = 0; l < listedCount; ++l) {
    if (listedFrom[static_cast<std::size_t>(l)] >= 0) continue;
    std::string title = NormalTitle(listed[static_cast<std::size_t>(l)].name);
    if (!title.empty()) rowsOfTitle[std::move(title)].push_back(l);
  }
  std::vector<int> nextLinked(held.size() + 1, listedCount);  // the row of the next held one
  for (int h = heldCount - 1; h >= 0; --h) {
    const int row = heldTo[static_cast<std::size_t>(h)];
    nextLinked[static_cast<std::size_t>(h)] =
        row >= 0 ? row : nextLinked[static_cast<std::size_t>(h + 1)];
  }
  int after = -1;  // the row of the last held chapter matched
  for (int h = 0; h < heldCount; ++h) {
    if (const int row = heldTo[static_cast<std::size_t>(h)]; row >= 0) {
      after = row;
      continue;
    }
    const auto rows = rowsOfTitle.find(NormalTitle(held[static_cast<std::size_t>(h)].name));
    if (rows == rowsOfTitle.end()) continue;
    const int before = nextLinked[static_cast<std::size_t>(h + 1)];
    const auto it = std::find_if(
        std::upper_bound(rows->second.begin(), rows->second.end(), after), rows->second.end(),
        [&](int l) { return l >= before || listedFrom[static_cast<std::size_t>(l)] < 0; });
    if (it == rows->second.end() || *it >= before) continue;
    match(h, *it);
    after = *it;
  }

  BookRevision revision;
  const auto addHeld = [&](int h, const ChapterEntry& entry, bool listedNow) {
    const HeldChapter& chapter = held[static_cast<std::size_t>(h)];
    revision.chapters.push_back(entry);
    const int number = static_cast<int>(revision.chapters.size());
    if (!listedNow) revision.unlisted.push_back({h + 1, number, chapter.name});
    if (!chapter.part || chapter.suspect) ++revision.lacking;
    if (!chapter.part) return;
    revision.held.emplace(number, *chapter.part);
    // What the site no longer lists is not asked of it.
    if (listedNow && (chapter.suspect || fetchAll)) revision.fetchAgain.insert(number);
  };
  // Held chapters the list lacks follow the chapter they followed in the book.
  const auto addUnlistedFrom = [&](int h) {
    for (; h < heldCount && heldTo[static_cast<std::size_t>(h)] < 0; ++h) {
      const HeldChapter& chapter = held[static_cast<std::size_t>(h)];
      addHeld(h, {chapter.name, chapter.link}, false);
    }
  };
  addUnlistedFrom(0);
  for (int l = 0; l < listedCount; ++l) {
    const ChapterEntry& entry = listed[static_cast<std::size_t>(l)];
    const int h = listedFrom[static_cast<std::size_t>(l)];
    if (h < 0) {
      revision.chapters.push_back(entry);
      ++revision.fresh;
      continue;
    }
    addHeld(h, entry, true);
    addUnlistedFrom(h + 1);
  }
  return revision;
}

}  // namespace download
