// tovi-cli update never takes a chapter from a book: a site whose list
// shrank, that renumbered its pages, or that answers a chapter asked for
// again with an error or a block page leaves every chapter the book held
// in it, at its place, with its text; only a text that passes the checks
// replaces a held one.

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <functional>
#include <string>
#include <vector>

#include "storage/file_io.h"
#include "support/cli_book.h"
#include "support/test_helpers.h"
#include "text/charset.h"

namespace {

using testsupport::CliBook;
using testsupport::CliChapter;

std::string TextBookOf(const std::vector<CliChapter>& chapters) {
  std::string book;
  for (const CliChapter& c : chapters) book += c.name + "\r\n" + c.text + "\r\n\r\n";
  return text::ToGbk(book);
}

// A list page of source 1 linking `chapters` at path + "k.html", k from `first`.
std::string ListPage(const std::vector<CliChapter>& chapters, const std::string& path,
                     int first = 1) {
  std::string list;
  for (std::size_t i = 0; i < chapters.size(); ++i) {
    list += "<dd><a href =\"" + path + std::to_string(first + static_cast<int>(i)) + ".html\">" +
            chapters[i].name + "</a></dd>\n";
  }
  return list;
}

// Twenty-one chapters, the fifth an author's note far shorter than the rest
// (the checks name it `short`).
std::vector<CliChapter> BookWithANote() {
  std::vector<CliChapter> chapters = testsupport::SerialChapters(1, 21, 30);
  chapters[4] = {"第5章 上架感言", "感谢各位读者一路相伴。\r\n"};
  return chapters;
}

struct Case {
  const char* name;
  std::vector<CliChapter> held;  // downloaded first
  // What the site does next, given the book.
  std::function<void(CliBook&)> change;
  std::vector<CliChapter> book;  // what the book holds after the update
  int fresh = 0;                 // "new"
  std::vector<int> unlisted;     // by number as held
  std::vector<int> failed;
};

std::vector<CliChapter> Join(std::vector<CliChapter> a, const std::vector<CliChapter>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::vector<Case> Cases() {
  const std::vector<CliChapter> ten = testsupport::SerialChapters(1, 10);
  const CliChapter eleventh = testsupport::SerialChapters(11, 11).front();
  const std::vector<CliChapter> noted = BookWithANote();
  const CliChapter twentySecond = testsupport::SerialChapters(22, 22, 30).front();
  std::vector<CliChapter> rewritten = Join(noted, {twentySecond});
  rewritten[4].text = testsupport::SerialChapters(5, 5, 30).front().text;
  return {
      // Only the first, the last and a new chapter are listed now: the eight
      // the list lost stay after the first, where they were.
      {"TheListShrank",
       ten,
       [ten, eleventh](CliBook& book) {
         book.site().Serve(
             "/book/", ListPage({ten[0]}, "/book/") + ListPage({ten[9], eleventh}, "/book/", 10));
         book.Answer(11, {.body = CliBook::Page(eleventh.text)});
       },
       Join(ten, {eleventh}),
       1,
       {2, 3, 4, 5, 6, 7, 8, 9},
       {}},
      // Every chapter under a new address, none of which answers: the book
      // keeps its ten by their titles and gains the new one by name.
      {"TheSiteRenumberedItsPagesAndEveryPageFails",
       ten,
       [ten, eleventh](CliBook& book) {
         book.site().Serve("/book/", ListPage(Join(ten, {eleventh}), "/book/", 101));
       },
       Join(ten, {CliChapter{eleventh.name, ""}}),
       1,
       {},
       {11}},
      // The note is asked for again and answers 500: it keeps its text.
      {"ASuspectChapterThatFailsKeepsItsText",
       noted,
       [twentySecond](CliBook& book) {
         book.Grow({twentySecond});
         book.Answer(5, {.status = 500, .body = "error"});
       },
       Join(noted, {twentySecond}),
       1,
       {},
       {}},
      // A block page in its place is no replacement either.
      {"ABlockPageDoesNotReplaceAHeldChapter",
       noted,
       [twentySecond](CliBook& book) {
         book.Grow({twentySecond});
         book.Answer(5, {.body = CliBook::Page("访问过于频繁，请稍后再试。")});
       },
       Join(noted, {twentySecond}),
       1,
       {},
       {}},
      // Nor a copy of another chapter.
      {"ACopyOfAnotherChapterDoesNotReplaceAHeldChapter",
       noted,
       [noted, twentySecond](CliBook& book) {
         book.Grow({twentySecond});
         book.Answer(5, {.body = CliBook::Page(noted[3].text)});
       },
       Join(noted, {twentySecond}),
       1,
       {},
       {}},
      // The whole chapter the site serves now does.
      {"AWholeChapterReplacesASuspectOne",
       noted,
       [rewritten, twentySecond](CliBook& book) {
         book.Grow({twentySecond});
         book.Answer(5, {.body = CliBook::Page(rewritten[4].text)});
       },
       rewritten,
       1,
       {},
       {}},
  };
}

class UpdateKeepsChapters : public testing::TestWithParam<Case> {};

TEST_P(UpdateKeepsChapters, TheBookKeepsEveryChapterItHeld) {
  const Case& c = GetParam();
  QTemporaryDir dir;
  const std::string settings = dir.filePath("data.ini").toStdString();
  const std::string folder = dir.filePath("books").toStdString();
  CliBook book(c.held);
  const testsupport::CliRun first =
      testsupport::RunCliDownload(book, "长路", "行者", folder, settings);
  ASSERT_EQ(first.exitCode, 0) << first.err;
  const std::string path = folder + "/长路  行者.txt";
  ASSERT_EQ(storage::ReadFileBytes(path), TextBookOf(c.held));
  // The author's note is named for what it is.
  if (c.held.size() > 20) {
    ASSERT_EQ(first.json["suspect"].toArray().size(), 1);
    EXPECT_EQ(first.json["suspect"][0]["number"].toInt(), 5);
    EXPECT_EQ(first.json["suspect"][0]["reason"].toString(), "short");
  }

  const QStringList global{
      "--cacert",   QString::fromStdString(testsupport::GetTestCertificates().caFile),
      "--host",     QString::fromStdString("1=" + book.site().Host()),
      "--settings", QString::fromStdString(settings),
      "--json"};
  // A chapter that may not be the chapter is no new chapter.
  const testsupport::RunResult checked =
      testsupport::RunCli(global + QStringList{"update", "--check"});
  ASSERT_EQ(checked.exitCode, 0) << checked.err;
  EXPECT_EQ(QJsonDocument::fromJson(QByteArray::fromStdString(checked.out))
                .object()["books"][0]["new"]
                .toInt(),
            0);

  c.change(book);
  const testsupport::RunResult run = testsupport::RunCli(global + QStringList{"update"});
  ASSERT_TRUE(run.finished);
  EXPECT_EQ(run.exitCode, 0) << run.err;
  const QJsonObject updated =
      QJsonDocument::fromJson(QByteArray::fromStdString(run.out)).object()["books"][0].toObject();
  EXPECT_EQ(updated["new"].toInt(), c.fresh);
  std::vector<int> unlisted, failed;
  for (const QJsonValue& u : updated["unlisted"].toArray()) {
    unlisted.push_back(u["number"].toInt());
    EXPECT_EQ(u["name"].toString().toStdString(),
              c.held[static_cast<std::size_t>(u["number"].toInt() - 1)].name);
  }
  for (const QJsonValue& k : updated["failed"].toArray()) failed.push_back(k.toInt());
  EXPECT_EQ(unlisted, c.unlisted);
  EXPECT_EQ(failed, c.failed);
  EXPECT_EQ(text::FromGbk(storage::ReadFileBytes(path).value_or("")),
            text::FromGbk(TextBookOf(c.book)));

  // The shelf knows the book as it is now: a second update has nothing to
  // take from it either.
  const testsupport::RunResult again = testsupport::RunCli(global + QStringList{"update"});
  EXPECT_EQ(again.exitCode, 0) << again.err;
  EXPECT_EQ(text::FromGbk(storage::ReadFileBytes(path).value_or("")),
            text::FromGbk(TextBookOf(c.book)));
}

INSTANTIATE_TEST_SUITE_P(Sites, UpdateKeepsChapters, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<Case>& row) { return row.param.name; });

}  // namespace

namespace {

// A chapter changed in the book since its merge is fetched again; when the
// site cannot give it either, merging would lose it: the book stays as it
// is, the update says why, and a later update, the site answering again,
// ends with the whole book.
TEST(UpdateKeepsChapters, AChangedChapterTheSiteCannotGiveStopsTheMerge) {
  QTemporaryDir dir;
  const std::string settings = dir.filePath("data.ini").toStdString();
  const std::string folder = dir.filePath("books").toStdString();
  CliBook book(testsupport::SerialChapters(1, 3));
  ASSERT_EQ(testsupport::RunCliDownload(book, "长路", "行者", folder, settings).exitCode, 0);
  const std::string path = folder + "/长路  行者.txt";
  std::string bytes = *storage::ReadFileBytes(path);
  bytes[bytes.find(text::ToGbk("第2章第1行"))] = 'x';
  ASSERT_TRUE(storage::WriteFileAtomically(path, bytes));
  book.Grow(testsupport::SerialChapters(4, 4));
  book.Answer(2, {.status = 500, .body = "error"});

  const QStringList global{
      "--cacert",   QString::fromStdString(testsupport::GetTestCertificates().caFile),
      "--host",     QString::fromStdString("1=" + book.site().Host()),
      "--settings", QString::fromStdString(settings)};
  const testsupport::RunResult run = testsupport::RunCli(global + QStringList{"update"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.err.find("第 2 章"), std::string::npos) << run.err;
  EXPECT_EQ(storage::ReadFileBytes(path), bytes);

  book.Answer(2, {.body = CliBook::Page(book.chapters()[1].text)});
  const testsupport::RunResult again = testsupport::RunCli(global + QStringList{"update"});
  EXPECT_EQ(again.exitCode, 0) << again.err;
  EXPECT_EQ(storage::ReadFileBytes(path), book.TextBook());
}

}  // namespace
