/*
 * Each shelf use case opens the shelf for one call, for reading or for writing, and reports
 * through ShelfProblem: `opening` tells a shelf that could not be opened apart from a query or
 * write that failed, and `reason` says why in both cases.
 */
#include "library/shelf_books.h"

#include <QFileInfo>
#include <QString>

namespace library {

std::unique_ptr<shelf::Shelf> OpenShelf(const std::string& shelfPath, bool write,
                                        ShelfProblem& problem) {
  std::unique_ptr<shelf::Shelf> opened =
      write ? shelf::Shelf::Open(shelfPath, problem.reason)
            : shelf::Shelf::OpenForReading(shelfPath, problem.reason);
  // Set on each open, so a problem reused across calls reflects the last one.
  problem.opening = !opened;
  return opened;
}

std::optional<std::vector<shelf::ShelfBook>> ShelfBooks(const std::string& shelfPath,
                                                        ShelfProblem& problem) {
  // A shelf file that does not exist yet lists as an empty shelf with no problem; it is not opened
  // or made here.
  if (!QFileInfo::exists(QString::fromStdString(shelfPath))) {
    return std::vector<shelf::ShelfBook>{};
  }
  const std::unique_ptr<shelf::Shelf> opened = OpenShelf(shelfPath, false, problem);
  if (!opened) return std::nullopt;
  return opened->Books(problem.reason);
}

std::optional<std::vector<shelf::ShelfChapter>> ShelfContents(const std::string& shelfPath,
                                                              std::int64_t id,
                                                              ShelfProblem& problem) {
  const std::unique_ptr<shelf::Shelf> opened = OpenShelf(shelfPath, false, problem);
  if (!opened) return std::nullopt;
  return opened->Contents(id, problem.reason);
}

bool RemoveFromShelf(const std::string& shelfPath, std::int64_t id, ShelfProblem& problem) {
  const std::unique_ptr<shelf::Shelf> opened = OpenShelf(shelfPath, true, problem);
  // False both when the shelf could not be opened and when the removal failed; `problem.opening`
  // tells which.
  return opened && opened->Remove(id, problem.reason);
}

bool RecordReading(const std::string& shelfPath, std::int64_t id, const shelf::Reading& reading,
                   ShelfProblem& problem) {
  const std::unique_ptr<shelf::Shelf> opened = OpenShelf(shelfPath, true, problem);
  return opened && opened->RecordReading(id, reading, problem.reason);
}

}  // namespace library
