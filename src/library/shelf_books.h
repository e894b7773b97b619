#pragma once
// The shelf as the front-ends use it: its books listed, a book's contents
// read, a book taken off, a reading place kept. Only this layer opens the
// shelf (library.db at `shelfPath`).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shelf/shelf.h"

namespace library {

// Why a use of the shelf failed: it could not be opened (`opening`), or
// reading or writing it failed; `reason` says why (the system's words).
struct ShelfProblem {
  bool opening = false;
  std::string reason;
};

// The shelf at `shelfPath`, opened for reading only or for writing (made
// when missing); null with `problem` when it cannot be used. For the use
// cases that keep it open over many books (a check, a scan).
std::unique_ptr<shelf::Shelf> OpenShelf(const std::string& shelfPath, bool write,
                                        ShelfProblem& problem);

// Every book on the shelf; none when there is no shelf yet (nothing is made
// for the asking).
std::optional<std::vector<shelf::ShelfBook>> ShelfBooks(const std::string& shelfPath,
                                                        ShelfProblem& problem);
// The contents of book `id`'s merged book.
std::optional<std::vector<shelf::ShelfChapter>> ShelfContents(const std::string& shelfPath,
                                                              std::int64_t id,
                                                              ShelfProblem& problem);
// Takes book `id` off the shelf (its files stay). False with an empty
// reason when there is no such book.
bool RemoveFromShelf(const std::string& shelfPath, std::int64_t id, ShelfProblem& problem);
// Where the user stopped reading book `id`.
bool RecordReading(const std::string& shelfPath, std::int64_t id, const shelf::Reading& reading,
                   ShelfProblem& problem);

}  // namespace library
