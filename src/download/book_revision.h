#pragma once
// A book merged before, downloaded again: which chapters the new book has,
// in which order, and which of them come from the book as it stands. A
// book never loses a chapter it holds. The site's list as it is now gives
// the order; each chapter the book holds is matched to a row of it by its
// link, and where links changed (a site that renumbered its pages) by its
// title, in order, so that no chapter comes twice. A chapter the list no
// longer has stays in the book after the chapter it followed there. What
// the book holds is not fetched again, except chapters that may not be the
// chapter (and every one for a download that asks for all anew): those are
// fetched, and the text fetched takes a held one's place only when it
// passes the chapter checks (download_job.h). Stateless, any thread.

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "download/book_parts.h"
#include "download/chapter_index.h"

namespace download {

// A chapter of the book merged before, in the book's order.
struct HeldChapter {
  std::string name, link;
  std::optional<BookPart> part;  // where its text lies; nothing: only its name is there
  bool suspect = false;          // it may not be the chapter (chapter_check.h)
};

// A chapter the book holds that the site's list no longer has.
struct UnlistedChapter {
  int held = 0;    // its number in the book merged before, from 1
  int number = 0;  // its number in the new book
  std::string name;
  bool operator==(const UnlistedChapter&) const = default;
};

struct BookRevision {
  std::vector<ChapterEntry> chapters;  // the new book's, in order
  // By chapter number (from 1) in `chapters`: where the book merged before
  // holds its text.
  std::map<int, BookPart> held;
  // Of those, the chapters to fetch again all the same.
  std::set<int> fetchAgain;
  std::vector<UnlistedChapter> unlisted;
  int fresh = 0;    // chapters of the list the book does not hold at all
  int lacking = 0;  // chapters the book holds by name only, or that may not be the chapter
};

// The new book of `listed`, the site's list now, and `held`, the book's
// chapters; `fetchAll` fetches again every chapter the book holds.
BookRevision ReviseBook(const std::vector<HeldChapter>& held,
                        const std::vector<ChapterEntry>& listed, bool fetchAll);

// A chapter title as titles are compared: without white space and
// punctuation (ASCII, CJK and full-width), full-width letters and digits
// made ASCII, ASCII letters in lower case.
std::string NormalTitle(std::string_view title);

}  // namespace download
