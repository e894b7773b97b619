// The names a download picks, from a folder described in memory: what
// stands at each name, and the earlier index of this book or another.

#include "download/file_plan.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "download/file_names.h"

namespace download {
namespace {

// This folder exists only in memory. Every question about it is answered by Folder::View.
constexpr const char* kRoot = "/books";
// The two identities differ only in their link. The plan must tell this book's files from the
// other book's by that difference.
const BookIdentity kThisBook{1, "https://a.example/book/1/"};
const BookIdentity kOtherBook{1, "https://a.example/book/2/"};

// What the folder holds.
struct Folder {
  std::map<std::string, std::string> files;  // path -> bytes
  std::map<std::string, BookIndex> indexes;  // path -> index (also in files)
  std::set<std::string> others;              // links, folders, FIFOs
  // These are paths the view reports as reserved. One row treats them as the settings file.
  std::set<std::string> reserved;

  // The callbacks capture `this`, so the Folder must outlive any use of the returned view. Paths
  // in `others` report as non-regular even if files holds them. A path in `indexes` counts as a
  // regular file even without bytes in `files`.
  FolderView View() const {
    return {
        .kind =
            [this](const std::string& path) {
              if (others.contains(path)) return storage::PathKind::kOther;
              return files.contains(path) || indexes.contains(path)
                         ? storage::PathKind::kRegularFile
                         : storage::PathKind::kMissing;
            },
        .read = [this](const std::string& path, std::uint64_t size) -> std::optional<std::string> {
          // Bytes are returned only when the requested size matches. Otherwise the read behaves as
          // if the file were unreadable.
          const auto it = files.find(path);
          if (it == files.end() || it->second.size() != size) return std::nullopt;
          return it->second;
        },
        .readIndex = [this](const std::string& path, int,
                            std::string& error) -> std::optional<BookIndex> {
          // Any path not in `indexes` fails with "unreadable", even when `files` holds bytes
          // there. One row uses this to simulate a damaged index.
          const auto it = indexes.find(path);
          if (it == indexes.end()) {
            error = "unreadable";
            return std::nullopt;
          }
          return it->second;
        },
        .reserved = [this](const std::string& path) { return reserved.contains(path); },
        .same = [](const std::string& a, const std::string& b) { return a == b; },
    };
  }
};

const std::vector<ChapterEntry> kChapters = {{"第一章", "https://a.example/book/1/1.html"},
                                             {"第二章", "https://a.example/book/1/2.html"}};

// The default request resumes, writes a .txt book, and identifies as kThisBook.
FilePlanRequest Request() {
  return {.folder = kRoot,
          .bookName = "星河",
          .author = "某",
          .bookExtension = ".txt",
          .book = kThisBook,
          .chapters = kChapters,
          .resume = true};
}

// Copy 1 is the chapter's usual name. A higher copy adds " (n)", as the recorded name 【1】第一章
// (2).txt shows.
std::string Chapter(int k, int copy = 1) {
  return ChapterFilePath(kRoot, k, kChapters[static_cast<std::size_t>(k - 1)].name, copy);
}
// The index uses this name with .ini, and the book uses it with .txt.
std::string Book(const char* extension, int copy = 1) {
  return BookFilePath(kRoot, "星河", "某", extension, copy);
}

// This book's earlier index at `path`, recording chapter 1's file.
void EarlierRun(Folder& folder, const std::string& path, const BookIdentity& book,
                const std::string& chapterOne = "一的正文") {
  // The index records chapter 1 from the same bytes that are placed at its file. By default, the
  // record therefore matches what stands on disk.
  BookIndex index{book, kChapters, {{1, ChapterRecord::Of(chapterOne)}}, {}};
  folder.indexes[path] = index;
  folder.files[Chapter(1)] = chapterOne;
}

TEST(FilePlan, UsualNamesInAnEmptyFolder) {
  // In an empty folder every name is copy 1. Nothing stands, and no file name needs recording.
  const FilePlanOutcome planned = PlanFiles(Request(), Folder().View());
  ASSERT_TRUE(planned.plan);
  EXPECT_EQ(planned.plan->indexPath, Book(".ini"));
  EXPECT_EQ(planned.plan->bookPath, Book(".txt"));
  EXPECT_EQ(planned.plan->chapterPaths, (std::vector<std::string>{Chapter(1), Chapter(2)}));
  EXPECT_TRUE(planned.plan->standing.empty());
  EXPECT_TRUE(planned.plan->fileNames.empty());
}

// Each row: a folder, and the names the plan must pick in it.
struct Row {
  const char* name;
  std::function<void(Folder&, FilePlanRequest&)> set;
  std::string index, book;
  std::vector<std::string> chapters;
  std::vector<int> kept;                 // chapters kept from the earlier run
  // Only chapters placed under a name other than copy 1 appear here.
  std::map<int, std::string> fileNames;  // recorded in the index
  std::vector<int> suspect = {};         // kept, to be fetched again
  std::vector<std::string> unread = {};  // indexes that could not be read
};

TEST(FilePlan, WhatStandsDecidesTheNames) {
  const std::vector<Row> rows = {
      {"this book's earlier run: its chapter kept",
       [](Folder& f, FilePlanRequest&) { EarlierRun(f, Book(".ini"), kThisBook); },
       Book(".ini"),
       Book(".txt"),
       {Chapter(1), Chapter(2)},
       {1},
       {}},
      {"a chapter the earlier run found suspect is fetched again into its own file",
       [](Folder& f, FilePlanRequest&) {
         EarlierRun(f, Book(".ini"), kThisBook);
         // A chapter marked blocked stays at its usual name, but it is listed as suspect instead
         // of kept.
         f.indexes[Book(".ini")].suspects.emplace(1, Suspicion{Suspect::kBlocked});
       },
       Book(".ini"),
       Book(".txt"),
       {Chapter(1), Chapter(2)},
       {},
       {},
       {1}},
      {"with --fresh the earlier file is written again under its name",
       [](Folder& f, FilePlanRequest& r) {
         EarlierRun(f, Book(".ini"), kThisBook);
         // Without resume, nothing is kept. This book's earlier files are reused under the same
         // names.
         r.resume = false;
       },
       Book(".ini"),
       Book(".txt"),
       {Chapter(1), Chapter(2)},
       {},
       {}},
      {"a chapter whose link changed is fetched again into its own file",
       [](Folder& f, FilePlanRequest& r) {
         EarlierRun(f, Book(".ini"), kThisBook);
         // A changed link voids chapter 1's record. The file is still this book's, so the name
         // stays copy 1.
         r.chapters[0].link += "?new";
       },
       Book(".ini"),
       Book(".txt"),
       {Chapter(1), Chapter(2)},
       {},
       {}},
      {"a file changed since the earlier run is not this book's",
       [](Folder& f, FilePlanRequest&) {
         EarlierRun(f, Book(".ini"), kThisBook);
         // The bytes no longer match the record, so the file is left alone. Chapter 1 moves to
         // copy 2, and that name is recorded.
         f.files[Chapter(1)] = "改过的正文";
       },
       Book(".ini"),
       Book(".txt"),
       {Chapter(1, 2), Chapter(2)},
       {},
       {{1, "【1】第一章 (2).txt"}}},
      {"another book's index and chapter under these names",
       [](Folder& f, FilePlanRequest&) { EarlierRun(f, Book(".ini"), kOtherBook); },
       Book(".ini", 2),
       Book(".txt"),
       {Chapter(1, 2), Chapter(2)},
       {},
       {{1, "【1】第一章 (2).txt"}}},
      {"an index that cannot be read is not taken for this book's, nor replaced",
       [](Folder& f, FilePlanRequest&) {
         EarlierRun(f, Book(".ini"), kThisBook);
         f.indexes.erase(Book(".ini"));
         // There are bytes at the index path, but the index cannot be read. The plan takes index
         // copy 2, leaves chapter 1's file untouched, and reports the unreadable path.
         f.files[Book(".ini")] = "unreadable";
       },
       Book(".ini", 2),
       Book(".txt"),
       {Chapter(1, 2), Chapter(2)},
       {},
       {{1, "【1】第一章 (2).txt"}},
       {},
       {Book(".ini")}},
      {"this book's index as the second copy, another's first",
       [](Folder& f, FilePlanRequest&) {
         f.indexes[Book(".ini")] = BookIndex{kOtherBook, kChapters, {}, {}};
         // The other book's index stays at copy 1. This book's index at copy 2 is found, so
         // chapter 1 is kept at its usual name.
         EarlierRun(f, Book(".ini", 2), kThisBook);
       },
       Book(".ini", 2),
       Book(".txt"),
       {Chapter(1), Chapter(2)},
       {1},
       {}},
      {"an earlier chapter under a recorded other name",
       [](Folder& f, FilePlanRequest&) {
         // Chapter 2 was recorded under copy 3. The bytes there match the record, so it is kept
         // under that name, and the name stays recorded.
         BookIndex index{
             kThisBook, kChapters, {{2, ChapterRecord::Of("二")}}, {{2, "【2】第二章 (3).txt"}}};
         f.indexes[Book(".ini")] = index;
         f.files[Chapter(2, 3)] = "二";
       },
       Book(".ini"),
       Book(".txt"),
       {Chapter(1), Chapter(2, 3)},
       {2},
       {{2, "【2】第二章 (3).txt"}}},
      {"links, folders and the settings file are never taken",
       [](Folder& f, FilePlanRequest&) {
         f.others = {Book(".ini"), Book(".txt"), Chapter(2)};
         // Each of these names is either a non-file or reserved. Index copies 1–2 are taken, so
         // the index lands on copy 3; the book skips copy 1 for copy 2; and chapter 2 skips copies
         // 1–2 for copy 3.
         f.reserved = {Book(".ini", 2), Chapter(2, 2)};
       },
       Book(".ini", 3),
       Book(".txt", 2),
       {Chapter(1), Chapter(2, 3)},
       {},
       {{2, "【2】第二章 (3).txt"}}},
      {"this book's own earlier book is replaced",
       [](Folder& f, FilePlanRequest& r) {
         f.files[Book(".txt")] = "旧书";
         // `ownBook` names the file this book wrote earlier, so the plan may overwrite it.
         r.ownBook = Book(".txt");
       },
       Book(".ini"),
       Book(".txt"),
       {Chapter(1), Chapter(2)},
       {},
       {}},
      {"a book of the same name that is not this one's stays",
       [](Folder& f, FilePlanRequest&) { f.files[Book(".txt")] = "同名的另一本书"; },
       Book(".ini"),
       Book(".txt", 2),
       {Chapter(1), Chapter(2)},
       {},
       {}},
      {"this book's own under the second name, the first name free again",
       [](Folder& f, FilePlanRequest& r) {
         f.files[Book(".txt", 2)] = "旧书";
         // This book's own file is at copy 2. The book keeps that name even though copy 1 is free.
         r.ownBook = Book(".txt", 2);
       },
       Book(".ini"),
       Book(".txt", 2),
       {Chapter(1), Chapter(2)},
       {},
       {}},
      {"a file named like a chapter is not taken for the book",
       [](Folder& f, FilePlanRequest& r) {
         r.bookName = "【1】第一";
         r.author = "章";
         // The file at the book's usual name holds other bytes and is not `ownBook`, so the book
         // takes copy 2. The chapter files keep their usual names.
         f.files[BookFilePath(kRoot, "【1】第一", "章", ".txt")] = "某章";
       },
       BookFilePath(kRoot, "【1】第一", "章", ".ini"),
       BookFilePath(kRoot, "【1】第一", "章", ".txt", 2),
       {Chapter(1), Chapter(2)},
       {},
       {}},
  };
  // Each row starts from an empty folder and the default request. Its setter then changes both.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Folder folder;
    FilePlanRequest request = Request();
    row.set(folder, request);
    const FilePlanOutcome planned = PlanFiles(request, folder.View());
    // When no plan results, the message shows the path that had no free copy.
    ASSERT_TRUE(planned.plan) << planned.noFreeName;
    EXPECT_EQ(planned.plan->indexPath, row.index);
    EXPECT_EQ(planned.plan->bookPath, row.book);
    EXPECT_EQ(planned.plan->chapterPaths, row.chapters);
    std::vector<int> kept;
    for (const auto& [k, record] : planned.plan->standing) kept.push_back(k);
    EXPECT_EQ(kept, row.kept);
    std::vector<int> suspect;
    for (const auto& [k, record] : planned.plan->suspect) suspect.push_back(k);
    EXPECT_EQ(suspect, row.suspect);
    EXPECT_EQ(planned.plan->fileNames, row.fileNames);
    std::vector<std::string> unread;
    for (const auto& [path, why] : planned.plan->unreadIndexes) unread.push_back(path);
    EXPECT_EQ(unread, row.unread);
  }
}

TEST(FilePlan, NoFreeNameIsSaid) {
  Folder folder;
  // When every copy of chapter 2 up to kMaxChapterCopies is taken, no plan is made. The copy-1
  // path is reported as the name with no free copy.
  for (int copy = 1; copy <= kMaxChapterCopies; ++copy) folder.others.insert(Chapter(2, copy));
  FilePlanOutcome planned = PlanFiles(Request(), folder.View());
  EXPECT_FALSE(planned.plan);
  EXPECT_EQ(planned.noFreeName, Chapter(2));

  Folder books;
  // The same holds for the index: with copies 1..kMaxBookCopies taken, its copy-1 path is
  // reported.
  for (int copy = 1; copy <= kMaxBookCopies; ++copy) books.others.insert(Book(".ini", copy));
  planned = PlanFiles(Request(), books.View());
  EXPECT_FALSE(planned.plan);
  EXPECT_EQ(planned.noFreeName, Book(".ini"));
}

}  // namespace
}  // namespace download
