// A book merged before against the site's list now: each held chapter is
// found by link, else by title in order; what the list lacks stays after
// the chapter it followed; nothing is doubled.

#include "download/book_revision.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace download {
namespace {

// "name@link", a held chapter with text unless its name ends in "?" (name
// only) or "!" (suspect).
std::vector<HeldChapter> Held(const std::vector<std::string>& specs) {
  std::vector<HeldChapter> held;
  std::uint64_t offset = 0;
  for (std::string spec : specs) {
    HeldChapter chapter;
    const char mark = spec[spec.find('@') - 1];
    if (mark == '?' || mark == '!') spec.erase(spec.find('@') - 1, 1);
    chapter.name = spec.substr(0, spec.find('@'));
    chapter.link = spec.substr(spec.find('@') + 1);
    if (mark != '?') chapter.part = BookPart{offset, 10, 0};
    chapter.suspect = mark == '!';
    offset += 10;
    held.push_back(chapter);
  }
  return held;
}

std::vector<ChapterEntry> Listed(const std::vector<std::string>& specs) {
  std::vector<ChapterEntry> listed;
  for (const std::string& spec : specs) {
    listed.push_back({spec.substr(0, spec.find('@')), spec.substr(spec.find('@') + 1)});
  }
  return listed;
}

struct Case {
  const char* name;
  std::vector<std::string> held, listed;
  bool fetchAll = false;
  // The new book: "name@link", each with "<" when it is held (with its
  // part) and "*" when it is fetched again.
  std::vector<std::string> book;
  std::vector<int> unlisted;  // as held
  int fresh = 0;
};

class ReviseBookTest : public testing::TestWithParam<Case> {};

TEST_P(ReviseBookTest, MatchesAndOrders) {
  const Case& c = GetParam();
  const BookRevision revision = ReviseBook(Held(c.held), Listed(c.listed), c.fetchAll);
  std::vector<std::string> book;
  for (std::size_t k = 1; k <= revision.chapters.size(); ++k) {
    const ChapterEntry& entry = revision.chapters[k - 1];
    std::string spec = entry.name + "@" + entry.link;
    if (revision.held.contains(static_cast<int>(k))) spec += "<";
    if (revision.fetchAgain.contains(static_cast<int>(k))) spec += "*";
    book.push_back(spec);
  }
  EXPECT_EQ(book, c.book);
  std::vector<int> unlisted;
  for (const UnlistedChapter& u : revision.unlisted) {
    unlisted.push_back(u.held);
    EXPECT_EQ(revision.chapters[static_cast<std::size_t>(u.number - 1)].name,
              Held(c.held)[static_cast<std::size_t>(u.held - 1)].name);
  }
  EXPECT_EQ(unlisted, c.unlisted);
  EXPECT_EQ(revision.fresh, c.fresh);
}

INSTANTIATE_TEST_SUITE_P(
    Books, ReviseBookTest,
    testing::Values(Case{"NewChaptersAtTheEnd",
                         {"一@/1", "二@/2"},
                         {"一@/1", "二@/2", "三@/3"},
                         false,
                         {"一@/1<", "二@/2<", "三@/3"},
                         {},
                         1},
                    Case{"RenumberedPagesMatchByTitle",
                         {"第1章 远行@/1", "第2章 夜路@/2", "第3章 天明@/3"},
                         {"第1章　远行@/a", "第2章：夜路！@/b", "第３章 天明@/c", "第4章 归来@/d"},
                         false,
                         {"第1章　远行@/a<", "第2章：夜路！@/b<", "第３章 天明@/c<",
                          "第4章 归来@/d"},
                         {},
                         1},
                    Case{"TheSameTitleTwiceMatchesInOrder",
                         {"请假条@/1", "第1章@/2", "请假条@/3", "第2章@/4"},
                         {"请假条@/x1", "第1章@/x2", "请假条@/x3", "第2章@/x4"},
                         false,
                         {"请假条@/x1<", "第1章@/x2<", "请假条@/x3<", "第2章@/x4<"},
                         {},
                         0},
                    Case{"WhatTheListLostFollowsWhatItFollowed",
                         {"序@/0", "一@/1", "二@/2", "三@/3", "四@/4"},
                         {"一@/1", "四@/4", "五@/5"},
                         false,
                         {"序@/0<", "一@/1<", "二@/2<", "三@/3<", "四@/4<", "五@/5"},
                         {1, 3, 4},
                         1},
                    // A title is never matched past a chapter its link placed: the one
                    // before it is not the one after.
                    Case{"ATitleMatchDoesNotCrossALinkedChapter",
                         {"一@/1", "二@/2", "三@/3"},
                         {"二@/2", "一@/x", "三@/3"},
                         false,
                         {"一@/1<", "二@/2<", "一@/x", "三@/3<"},
                         {1},
                         1},
                    Case{"SuspectAndNameOnlyChapters",
                         {"一!@/1", "二?@/2", "三@/3"},
                         {"一@/1", "二@/2", "三@/3"},
                         false,
                         {"一@/1<*", "二@/2", "三@/3<"},
                         {},
                         0},
                    // All anew: every listed chapter held is fetched again; what the
                    // list lacks is not asked of the site.
                    Case{"FetchAll",
                         {"一@/1", "二@/2", "三@/3"},
                         {"一@/1", "三@/3"},
                         true,
                         {"一@/1<*", "二@/2<", "三@/3<*"},
                         {2},
                         0}),
    [](const testing::TestParamInfo<Case>& row) { return row.param.name; });

TEST(NormalTitle, DropsSpacesAndPunctuationAndFoldsWidthAndCase) {
  EXPECT_EQ(NormalTitle(" 第１２章：Ａbc，夜路！ "), "第12章abc夜路");
  EXPECT_EQ(NormalTitle("第12章 abc 夜路"), NormalTitle("第12章·ABC·夜路……"));
  EXPECT_EQ(NormalTitle("（上）"), "上");
  EXPECT_EQ(NormalTitle("!!!"), "");
}

}  // namespace
}  // namespace download
