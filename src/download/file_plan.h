#pragma once
// Which files a download writes, decided before anything is fetched: the
// chapter index, the book and a file per chapter, each under its usual name
// unless something this book did not write stands there (then the same
// name with " (2)", " (3)"… before the extension), and which chapter files
// an earlier run left that still count. A book is the same book only by
// its source and link: another book's file of the same name, or a file
// the user keeps there, is never replaced. A pure function of what the
// folder holds, told through FolderView; any thread.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "download/chapter_index.h"
#include "storage/file_io.h"

namespace download {

// What the plan needs to know of the download folder.
struct FolderView {
  // What stands at `path` (a link is "other").
  std::function<storage::PathKind(const std::string& path)> kind;
  // The bytes of the regular file at `path` when it holds exactly `size`
  // bytes, without following a link; nothing otherwise.
  std::function<std::optional<std::string>(const std::string& path, std::uint64_t size)> read;
  // The index at `path` as a download reads it (chapters "1".."count");
  // nothing, with `error`, when it cannot be read.
  std::function<std::optional<BookIndex>(const std::string& path, int count, std::string& error)>
      readIndex;
  // True for a file no download may take (the settings file).
  std::function<bool(const std::string& path)> reserved;
  // True when both paths name one existing file.
  std::function<bool(const std::string& a, const std::string& b)> same;
};

// The folder on disk, with `reservedPaths` (compared as files: another name
// of the same file counts too) kept out of reach.
FolderView FolderOnDisk(std::vector<std::string> reservedPaths);

struct FilePlanRequest {
  std::string folder;
  std::string bookName;
  std::string author;
  std::string bookExtension;  // ".txt" or ".epub"
  BookIdentity book;
  std::vector<ChapterEntry> chapters;  // as the index holds them
  bool resume = true;                  // false: no earlier chapter file counts
  // The book this book's earlier download merged (the shelf's record):
  // the one existing file the book may replace. Any other file under the
  // book's name is left alone.
  std::string ownBook;
};

struct FilePlan {
  std::string indexPath;
  std::string bookPath;
  std::vector<std::string> chapterPaths;  // by chapter, from 1
  // Chapter files an earlier run wrote that are kept, with their records.
  std::map<int, ChapterRecord> standing;
  // Chapter files an earlier run wrote whose text it found suspect: fetched
  // again into the same file, and recorded as they stand until then.
  std::map<int, ChapterRecord> suspect;
  std::map<int, Suspicion> suspicions;
  // Chapter files not under their usual name, for the index's section 文件.
  std::map<int, std::string> fileNames;
  // Files at the index's names that could not be read, with why: perhaps
  // this book's, so never replaced, and the download says so.
  std::vector<std::pair<std::string, std::string>> unreadIndexes;
};

struct FilePlanOutcome {
  std::optional<FilePlan> plan;
  std::string noFreeName;  // without a plan: the usual name none of whose copies was free
};

// How many copies of a name are tried: the index and the book, a chapter.
inline constexpr int kMaxBookCopies = 20;
inline constexpr int kMaxChapterCopies = 100;

FilePlanOutcome PlanFiles(const FilePlanRequest& request, const FolderView& folder);

}  // namespace download
