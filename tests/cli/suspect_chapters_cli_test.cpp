// Chapters that download but are not the chapter: tovi-cli download names
// each with its reason, after asking once more for the ones that came as a
// block page or empty; a page that was a rate-limit page only once is not
// named.

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "support/cli_book.h"
#include "support/test_helpers.h"
#include "text/charset.h"

namespace {

using testsupport::CliBook;
using testsupport::CliChapter;
using testsupport::Route;

// An ordinary chapter, different for every k.
std::string Ordinary(int k) {
  static const char* const kWords[] = {
      "山路", "少年", "行囊", "星河", "师父", "钟声", "群山", "母亲", "灯下", "清晨",
      "溪边", "小镇", "茶馆", "剑客", "江湖", "客栈", "月光", "城门", "商队", "渡口",
      "竹林", "寺庙", "晚霞", "炊烟", "秋风", "炉火", "桃花", "燕子", "铁匠", "药铺"};
  std::mt19937 random(static_cast<unsigned>(k));
  std::string text;
  for (int line = 0; line < 40; ++line) {
    text += "　　";
    for (int w = 0; w < 8; ++w) text += kWords[random() % std::size(kWords)];
    text += "。\r\n";
  }
  return text;
}

// A book of 24 chapters: chapter 3 a rate-limit page once, then its text;
// 5 always a block page; 7 empty; 9 a copy of 8; 11 in GBK where the site
// says UTF-8; 13 a short note.
std::vector<CliChapter> Chapters() {
  std::vector<CliChapter> chapters;
  for (int k = 1; k <= 24; ++k) chapters.push_back({"第" + std::to_string(k) + "章", Ordinary(k)});
  return chapters;
}

void Answer(CliBook& book, int k, const std::string& bytes) {
  Route route;
  route.body = bytes;
  book.Answer(static_cast<std::size_t>(k), route);
}

void MakeSuspects(CliBook& book) {
  Route busyOnce;
  busyOnce.body = CliBook::Page(Ordinary(3));
  busyOnce.failFirst = 1;
  busyOnce.failStatus = 200;
  busyOnce.failBody = CliBook::Page("访问过于频繁，请稍后再试");
  book.Answer(3, busyOnce);
  Answer(book, 5, CliBook::Page("您的访问过于频繁，请输入验证码后继续。"));
  Answer(book, 7, CliBook::Page("\r\n　　\r\n"));
  Answer(book, 9, CliBook::Page(Ordinary(8)));
  Answer(book, 11, text::ToGbk(CliBook::Page(Ordinary(11))));
  Answer(book, 13, CliBook::Page("　　今天有事，请假一天。"));
}

const std::vector<std::string> kSuspects = {"5 第5章 blocked", "7 第7章 empty",
                                            "9 第9章 duplicate:8", "11 第11章 garbled",
                                            "13 第13章 short"};
const std::set<std::string> kSuspectPages = {"/book/5.html", "/book/7.html", "/book/9.html",
                                             "/book/11.html", "/book/13.html"};

// "number name reason" of each suspect a JSON report names.
std::vector<std::string> SuspectsOf(const QJsonObject& report) {
  std::vector<std::string> suspects;
  for (const QJsonValue& s : report["suspect"].toArray()) {
    const QJsonObject o = s.toObject();
    suspects.push_back(std::to_string(o["number"].toInt()) + " " +
                       o["name"].toString().toStdString() + " " +
                       o["reason"].toString().toStdString());
  }
  return suspects;
}

std::set<std::string> ChapterPagesAsked(CliBook& book) {
  std::set<std::string> asked;
  for (const auto& request : book.site().Requests()) {
    if (request.target.ends_with(".html")) asked.insert(request.target);
  }
  return asked;
}

class SuspectChaptersCli : public ::testing::TestWithParam<const char*> {};

TEST_P(SuspectChaptersCli, DownloadNamesEachSuspectChapterWithItsReason) {
  CliBook book(Chapters());
  MakeSuspects(book);

  QTemporaryDir dir;
  const testsupport::CliRun run =
      testsupport::RunCliDownload(book, "长路", "行者", dir.filePath("books").toStdString(),
                                  dir.filePath("data.ini").toStdString(), {"--format", GetParam()});
  ASSERT_TRUE(run.finished);
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(SuspectsOf(run.json), kSuspects);
  EXPECT_FALSE(run.json["book"].toString().isEmpty()) << "the book is merged all the same";
  // The block page and the empty one were asked for once more, and the page
  // that was busy once; the others once.
  std::map<std::string, int> asked;
  for (const auto& request : book.site().Requests()) ++asked[request.target];
  EXPECT_EQ(asked["/book/3.html"], 2);
  EXPECT_EQ(asked["/book/5.html"], 2);
  EXPECT_EQ(asked["/book/7.html"], 2);
  EXPECT_EQ(asked["/book/9.html"], 1);
  EXPECT_EQ(asked["/book/13.html"], 1);
  // The question before the merge names them too.
  EXPECT_NE(run.Said().find("第 9 章 第9章（与第 8 章相同）"), std::string::npos) << run.Said();

  // The shelf keeps them: an update asks for them again rather than take
  // them from the book, and the block page has become the chapter.
  Answer(book, 5, CliBook::Page(Ordinary(5)));
  book.site().ClearRequests();
  const testsupport::RunResult update = testsupport::RunCli(
      {"--cacert", QString::fromStdString(testsupport::GetTestCertificates().caFile), "--host",
       QString::fromStdString("1=" + book.site().Host()), "--settings", dir.filePath("data.ini"),
       "--json", "update", "1"});
  ASSERT_TRUE(update.finished);
  EXPECT_EQ(update.exitCode, 0) << update.err;
  const QJsonObject updated = QJsonDocument::fromJson(QByteArray::fromStdString(update.out))
                                  .object()["books"][0]
                                  .toObject();
  std::vector<std::string> still;
  for (const QJsonValue& s : updated["suspect"].toArray()) {
    still.push_back(s.toObject()["reason"].toString().toStdString());
  }
  EXPECT_EQ(still, (std::vector<std::string>{"empty", "duplicate:8", "garbled", "short"}));
  EXPECT_EQ(ChapterPagesAsked(book), kSuspectPages);
}

// The update reads the chapters it keeps back from the book, in either
// format, for the book's checks.
INSTANTIATE_TEST_SUITE_P(, SuspectChaptersCli, ::testing::Values("txt", "epub"));

// A download left unmerged keeps its suspects in the book's index: the run
// that resumes it asks for exactly those again, and a chapter that has
// become its text is no longer named.
TEST(SuspectChaptersCliResume, TheIndexKeepsTheSuspectsForTheNextRun) {
  CliBook book(Chapters());
  MakeSuspects(book);
  QTemporaryDir dir;
  const std::string folder = dir.filePath("books").toStdString();
  const std::string settings = dir.filePath("data.ini").toStdString();
  const testsupport::CliRun first =
      testsupport::RunCliDownload(book, "长路", "行者", folder, settings, {"--no-merge"});
  ASSERT_TRUE(first.finished);
  EXPECT_EQ(first.exitCode, 0) << first.err;
  EXPECT_EQ(SuspectsOf(first.json), kSuspects);

  Answer(book, 7, CliBook::Page(Ordinary(7)));
  book.site().ClearRequests();
  const testsupport::CliRun second =
      testsupport::RunCliDownload(book, "长路", "行者", folder, settings, {"--no-merge"});
  ASSERT_TRUE(second.finished);
  EXPECT_EQ(second.exitCode, 0) << second.err;
  EXPECT_EQ(ChapterPagesAsked(book), kSuspectPages);
  std::vector<std::string> still = kSuspects;
  still.erase(still.begin() + 1);
  EXPECT_EQ(SuspectsOf(second.json), still);

  // A third run asks only for those still suspect.
  book.site().ClearRequests();
  const testsupport::CliRun third =
      testsupport::RunCliDownload(book, "长路", "行者", folder, settings, {"--no-merge"});
  ASSERT_TRUE(third.finished);
  std::set<std::string> pages = kSuspectPages;
  pages.erase("/book/7.html");
  EXPECT_EQ(ChapterPagesAsked(book), pages);
}

}  // namespace
