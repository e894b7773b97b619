#pragma once
// Checking and updating the shelf's books, as tovi-cli's update and the
// shelf window do it: each book's chapter list read once it is its host's
// turn, compared with the book as held, and the book brought up to date in
// its own folder, format and script (library/book_download.h) without
// losing a chapter it holds.

#include <cstdint>
#include <string>
#include <vector>

#include "download/book_revision.h"
#include "library/book_download.h"
#include "library/library.h"
#include "shelf/shelf.h"

namespace library {

// What became of one book.
struct BookUpdate {
  std::int64_t id = 0;
  std::string name;
  int fresh = 0;    // chapters in the list the book did not hold
  int fetched = 0;  // of those, fetched and written
  std::vector<int> failed;
  std::string book;
  std::string error;        // why the book could not be checked or updated
  DownloadReport download;  // its download's report, for the suspect chapters
  // Chapters the book holds that the site no longer lists, kept.
  std::vector<download::UnlistedChapter> unlisted;
};

// Checks the shelf's `books` (rows of the shelf at `library.shelfPath`)
// and, unless `checkOnly`, updates those with something to fetch; records
// what it found on the shelf. The books of each host a few at a time, the
// hosts at once; one politeness limiter for all. Their updates in the order
// of `books`.
std::vector<BookUpdate> UpdateShelfBooks(const Library& library,
                                         const std::vector<shelf::ShelfBook>& books,
                                         bool checkOnly);

}  // namespace library
