#include "download/file_plan.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <set>
#include <utility>

#include "download/file_names.h"

namespace download {

FolderView FolderOnDisk(std::vector<std::string> reservedPaths) {
  return {
      .kind = [](const std::string& path) { return storage::KindOfPath(path); },
      .read =
          [](const std::string& path, std::uint64_t size) {
            return storage::ReadFileBytes(path, {.followLink = false, .exactSize = size});
          },
      .readIndex = [](const std::string& path, int count,
                      std::string& error) { return ReadBookIndex(path, count, error); },
      .reserved = [reserved = std::make_shared<const storage::FileSet>(std::move(reservedPaths))](
                      const std::string& path) { return reserved->Contains(path); },
      .same = [](const std::string& a, const std::string& b) { return storage::SameFile(a, b); },
  };
}

namespace {

// The index: the name that holds this book's index (then read), else the
// first free one. Another book's index under the name is left alone, and
// so is one that cannot be read (noted in `unread`).
std::string PickIndex(const FilePlanRequest& request, const FolderView& folder,
                      std::optional<BookIndex>& earlier,
                      std::vector<std::pair<std::string, std::string>>& unread) {
  const int count = static_cast<int>(request.chapters.size());
  std::string free;
  for (int copy = 1; copy <= kMaxBookCopies; ++copy) {
    const std::string path =
        BookFilePath(request.folder, request.bookName, request.author, ".ini", copy);
    if (folder.reserved(path)) continue;
    switch (folder.kind(path)) {
      case storage::PathKind::kMissing:
        if (free.empty()) free = path;
        break;
      case storage::PathKind::kRegularFile: {
        std::string error;
        std::optional<BookIndex> index = folder.readIndex(path, count, error);
        if (!index) {
          unread.emplace_back(path, std::move(error));
        } else if (index->book == request.book) {
          earlier = std::move(index);
          return path;
        }
        break;
      }
      case storage::PathKind::kOther:
        break;
    }
  }
  return free;
}

// The book: the one this book merged before, where it stands under one of
// the book's names; else the first name that is free. Whatever else is
// there may be someone else's.
std::string PickBook(const FilePlanRequest& request, const FolderView& folder,
                     const std::string& indexPath) {
  std::string free;
  for (int copy = 1; copy <= kMaxBookCopies; ++copy) {
    const std::string path =
        BookFilePath(request.folder, request.bookName, request.author, request.bookExtension, copy);
    if (folder.reserved(path) || path == indexPath) continue;
    switch (folder.kind(path)) {
      case storage::PathKind::kMissing:
        if (free.empty()) free = path;
        break;
      case storage::PathKind::kRegularFile:
        if (!request.ownBook.empty() && folder.same(path, request.ownBook)) return path;
        break;
      case storage::PathKind::kOther:
        break;
    }
  }
  return free;
}

// Chapter files this book wrote before and that still hold what it wrote:
// kept in `plan` when the chapter is the same one (a resumed download), and
// free for this book to write again otherwise (`owned`). Anything else
// under a chapter's name is not this book's, and is left alone.
void KeepEarlierChapters(const FilePlanRequest& request, const FolderView& folder,
                         const BookIndex& earlier, FilePlan& plan, std::set<std::string>& taken,
                         std::set<std::string>& owned) {
  const int count = static_cast<int>(request.chapters.size());
  for (const auto& [k, record] : earlier.written) {
    if (k < 1 || k > static_cast<int>(earlier.chapters.size())) continue;
    const ChapterEntry& before = earlier.chapters[static_cast<std::size_t>(k - 1)];
    const auto named = earlier.fileNames.find(k);
    const std::string path = named != earlier.fileNames.end()
                                 ? JoinPath(request.folder, named->second)
                                 : ChapterFilePath(request.folder, k, before.name);
    if (folder.reserved(path) || taken.contains(path)) continue;
    const std::optional<std::string> bytes = folder.read(path, record.size);
    if (!bytes || !record.Matches(*bytes)) continue;
    owned.insert(path);
    if (k > count) continue;
    const ChapterEntry& now = request.chapters[static_cast<std::size_t>(k - 1)];
    if (!request.resume || before.name != now.name || before.link != now.link) continue;
    plan.chapterPaths[static_cast<std::size_t>(k - 1)] = path;
    taken.insert(path);
    if (const auto why = earlier.suspects.find(k); why != earlier.suspects.end()) {
      plan.suspect.emplace(k, record);
      plan.suspicions.emplace(k, why->second);
    } else {
      plan.standing.emplace(k, record);
    }
  }
}

// A name for every chapter that has none yet: its usual one, else the first
// free copy of it (or one this book owns). The chapter that finds none, or
// -1 when all have one.
int NameChapters(const FilePlanRequest& request, const FolderView& folder, FilePlan& plan,
                 std::set<std::string>& taken, const std::set<std::string>& owned) {
  const std::string& root = request.folder;
  for (int k = 1; k <= static_cast<int>(request.chapters.size()); ++k) {
    std::string& chosen = plan.chapterPaths[static_cast<std::size_t>(k - 1)];
    const std::string& name = request.chapters[static_cast<std::size_t>(k - 1)].name;
    for (int copy = 1; copy <= kMaxChapterCopies && chosen.empty(); ++copy) {
      const std::string path = ChapterFilePath(root, k, name, copy);
      if (taken.contains(path) || folder.reserved(path)) continue;
      const storage::PathKind kind = folder.kind(path);
      if (kind == storage::PathKind::kMissing ||
          (kind == storage::PathKind::kRegularFile && owned.contains(path))) {
        chosen = path;
      }
    }
    if (chosen.empty()) return k;
    taken.insert(chosen);
    if (chosen != ChapterFilePath(root, k, name)) {
      plan.fileNames.emplace(k, std::filesystem::path(chosen).filename().string());
    }
  }
  return -1;
}

}  // namespace

FilePlanOutcome PlanFiles(const FilePlanRequest& request, const FolderView& folder) {
  const std::string& root = request.folder;
  FilePlanOutcome outcome;
  FilePlan plan;

  std::optional<BookIndex> earlier;
  plan.indexPath = PickIndex(request, folder, earlier, plan.unreadIndexes);
  if (plan.indexPath.empty()) {
    outcome.noFreeName = BookFilePath(root, request.bookName, request.author, ".ini");
    return outcome;
  }
  plan.bookPath = PickBook(request, folder, plan.indexPath);
  if (plan.bookPath.empty()) {
    outcome.noFreeName =
        BookFilePath(root, request.bookName, request.author, request.bookExtension);
    return outcome;
  }

  std::set<std::string> taken{plan.indexPath, plan.bookPath};
  std::set<std::string> owned;
  plan.chapterPaths.assign(request.chapters.size(), std::string());
  if (earlier) KeepEarlierChapters(request, folder, *earlier, plan, taken, owned);
  if (const int unnamed = NameChapters(request, folder, plan, taken, owned); unnamed > 0) {
    const std::string& name = request.chapters[static_cast<std::size_t>(unnamed - 1)].name;
    outcome.noFreeName = ChapterFilePath(root, unnamed, name);
    return outcome;
  }
  outcome.plan = std::move(plan);
  return outcome;
}

}  // namespace download
