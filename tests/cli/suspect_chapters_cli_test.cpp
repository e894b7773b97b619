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

class SuspectChaptersCli : public ::testing::TestWithParam<const char*> {};

TEST_P(SuspectChaptersCli, DownloadNamesEachSuspectChapterWithItsReason) {
  std::vector<CliChapter> chapters;
  for (int k = 1; k <= 24; ++k) chapters.push_back({"第" + std::to_string(k) + "章", Ordinary(k)});
  CliBook book(chapters);
  const auto answer = [&](int k, const std::string& bytes) {
    Route route;
    route.body = bytes;
    book.Answer(static_cast<std::size_t>(k), route);
  };
  // Chapter 3: a rate-limit page once, then its text.
  Route busyOnce;
  busyOnce.body = CliBook::Page(Ordinary(3));
  busyOnce.failFirst = 1;
  busyOnce.failStatus = 200;
  busyOnce.failBody = CliBook::Page("访问过于频繁，请稍后再试");
  book.Answer(3, busyOnce);
  answer(5, CliBook::Page("您的访问过于频繁，请输入验证码后继续。"));  // always
  answer(7, CliBook::Page("\r\n　　\r\n"));
  answer(9, CliBook::Page(Ordinary(8)));
  answer(11, text::ToGbk(CliBook::Page(Ordinary(11))));  // the site says UTF-8
  answer(13, CliBook::Page("　　今天有事，请假一天。"));

  QTemporaryDir dir;
  const testsupport::CliRun run =
      testsupport::RunCliDownload(book, "长路", "行者", dir.filePath("books").toStdString(),
                                  dir.filePath("data.ini").toStdString(), {"--format", GetParam()});
  ASSERT_TRUE(run.finished);
  EXPECT_EQ(run.exitCode, 0) << run.err;
  std::vector<std::string> suspects;
  for (const QJsonValue& s : run.json["suspect"].toArray()) {
    const QJsonObject o = s.toObject();
    suspects.push_back(std::to_string(o["number"].toInt()) + " " +
                       o["name"].toString().toStdString() + " " +
                       o["reason"].toString().toStdString());
  }
  const std::vector<std::string> expected = {"5 第5章 blocked", "7 第7章 empty",
                                             "9 第9章 duplicate:8", "11 第11章 garbled",
                                             "13 第13章 short"};
  EXPECT_EQ(suspects, expected);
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
  answer(5, CliBook::Page(Ordinary(5)));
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
  std::set<std::string> askedAgain;
  for (const auto& request : book.site().Requests()) {
    if (request.target.ends_with(".html")) askedAgain.insert(request.target);
  }
  EXPECT_EQ(askedAgain, (std::set<std::string>{"/book/5.html", "/book/7.html", "/book/9.html",
                                               "/book/11.html", "/book/13.html"}));
}

// The update reads the chapters it keeps back from the book, in either
// format, for the book's checks.
INSTANTIATE_TEST_SUITE_P(, SuspectChaptersCli, ::testing::Values("txt", "epub"));

}  // namespace
