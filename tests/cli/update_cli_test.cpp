// tovi-cli update: a serial on the shelf gains chapters; a check counts
// them, an update fetches exactly those, takes the chapters the book holds
// from it as they stand and merges the book again, in either format. A book
// changed since its merge has its changed chapters fetched again.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "storage/file_io.h"
#include "support/cli_book.h"
#include "support/epub_files.h"
#include "support/test_helpers.h"
#include "support/wait_for.h"
#include "text/charset.h"

namespace {

using testsupport::CliBook;
using testsupport::CliChapter;

std::vector<CliChapter> Chapters(int from, int to) {
  return testsupport::SerialChapters(from, to, 2);
}

struct Shelved {
  QTemporaryDir dir;
  std::string settings() const { return dir.filePath("data.ini").toStdString(); }
  std::string folder() const { return dir.filePath("books").toStdString(); }

  testsupport::RunResult Cli(CliBook& book, const QStringList& args) const {
    QStringList all{"--cacert",   QString::fromStdString(testsupport::GetTestCertificates().caFile),
                    "--host",     QString::fromStdString("1=" + book.site().Host()),
                    "--settings", QString::fromStdString(settings())};
    return testsupport::RunCli(all + args);
  }
  // The book downloaded as 长路 by 行者, onto this shelf.
  testsupport::CliRun Download(CliBook& book, const QStringList& more = {}) const {
    return testsupport::RunCliDownload(book, "长路", "行者", folder(), settings(), more);
  }
  QJsonObject Json(CliBook& book, const QStringList& args) const {
    const testsupport::RunResult run = Cli(book, QStringList{"--json"} + args);
    EXPECT_TRUE(run.finished);
    return QJsonDocument::fromJson(QByteArray::fromStdString(run.out)).object();
  }
};

TEST(UpdateCli, ChecksThenFetchesOnlyTheNewChaptersAndMergesAgain) {
  for (const char* format : {"txt", "epub"}) {
    SCOPED_TRACE(format);
    Shelved shelf;
    CliBook book(Chapters(1, 3));
    const testsupport::CliRun first = testsupport::RunCliDownload(
        book, "长路", "行者", shelf.folder(), shelf.settings(), {"--format", format});
    ASSERT_EQ(first.exitCode, 0) << first.err;
    const std::string path = shelf.folder() + "/长路  行者." + format;
    ASSERT_EQ(first.json["book"].toString().toStdString(), path);

    // Nothing new yet.
    QJsonObject checked = shelf.Json(book, {"update", "--check"});
    ASSERT_EQ(checked["books"].toArray().size(), 1);
    EXPECT_EQ(checked["books"][0]["new"].toInt(), 0);

    book.Grow(Chapters(4, 5));
    checked = shelf.Json(book, {"update", "all", "--check"});
    const QJsonObject counted = checked["books"][0].toObject();
    EXPECT_EQ(counted.keys(), QStringList({"book", "error", "failed", "fetched", "id", "name",
                                           "new", "suspect", "unlisted"}));
    EXPECT_EQ(counted["id"].toInt(), 1);
    EXPECT_EQ(counted["name"].toString(), "长路");
    EXPECT_EQ(counted["new"].toInt(), 2);
    EXPECT_EQ(counted["fetched"].toInt(), 0);
    EXPECT_TRUE(counted["error"].isNull());
    const QJsonObject row = shelf.Json(book, {"shelf"})["books"][0].toObject();
    EXPECT_EQ(row["new"].toInt(), 2);
    EXPECT_EQ(row["chapters"].toInt(), 5);
    EXPECT_FALSE(row["checked"].isNull());
    EXPECT_EQ(book.ChapterRequests(), 3);

    const testsupport::RunResult updated = shelf.Cli(book, {"--json", "update", "1"});
    EXPECT_EQ(updated.exitCode, 0) << updated.err;
    const QJsonObject done = QJsonDocument::fromJson(QByteArray::fromStdString(updated.out))
                                 .object()["books"][0]
                                 .toObject();
    EXPECT_EQ(done["new"].toInt(), 2);
    EXPECT_EQ(done["fetched"].toInt(), 2);
    EXPECT_EQ(done["failed"].toArray().size(), 0);
    EXPECT_EQ(done["book"].toString().toStdString(), path);
    EXPECT_EQ(book.ChapterRequests(), 5);  // only chapters 4 and 5
    if (std::string(format) == "txt") {
      EXPECT_EQ(storage::ReadFileBytes(path), book.TextBook());
    } else {
      const std::vector<std::string> contents = testsupport::EpubContents(path);
      ASSERT_EQ(contents.size(), 5u);
      EXPECT_EQ(contents[4], "第5章 远行");
      std::map<std::string, std::string> files = testsupport::ReadZipByName(path);
      EXPECT_NE(files["EPUB/text/c00001.xhtml"].find("第1章第1行"), std::string::npos);
      EXPECT_NE(files["EPUB/text/c00005.xhtml"].find("第5章第2行"), std::string::npos);
    }
    const QJsonObject after = shelf.Json(book, {"shelf"})["books"][0].toObject();
    EXPECT_EQ(after["downloaded"].toInt(), 5);
    EXPECT_EQ(after["new"].toInt(), 0);

    // Up to date: checked, nothing fetched, the book left as it is.
    const std::string before = *storage::ReadFileBytes(path);
    const QJsonObject again = shelf.Json(book, {"update"})["books"][0].toObject();
    EXPECT_EQ(again["new"].toInt(), 0);
    EXPECT_EQ(again["fetched"].toInt(), 0);
    EXPECT_EQ(book.ChapterRequests(), 5);
    EXPECT_EQ(storage::ReadFileBytes(path), before);
  }
}

// A download of a book the shelf holds merged, into the same folder and
// format, takes its chapters from the book too; --fresh fetches them all.
TEST(UpdateCli, ADownloadOfAShelfBookFetchesOnlyWhatTheBookLacks) {
  Shelved shelf;
  CliBook book(Chapters(1, 3));
  ASSERT_EQ(shelf.Download(book).exitCode, 0);
  book.Grow(Chapters(4, 4));
  const testsupport::CliRun again = shelf.Download(book);
  ASSERT_EQ(again.exitCode, 0) << again.err;
  EXPECT_EQ(book.ChapterRequests(), 4);
  EXPECT_EQ(storage::ReadFileBytes(shelf.folder() + "/长路  行者.txt"), book.TextBook());
  ASSERT_EQ(shelf.Download(book, {"--fresh"}).exitCode, 0);
  EXPECT_EQ(book.ChapterRequests(), 8);
  // Without a merge the chapters are wanted as files: all fetched, and the
  // shelf keeps the merged book it knows.
  ASSERT_EQ(shelf.Download(book, {"--no-merge"}).exitCode, 0);
  EXPECT_EQ(book.ChapterRequests(), 12);
  EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(shelf.folder() + "/【4】第4章 远行.txt")));
  EXPECT_EQ(shelf.Json(book, {"shelf"})["books"][0]["book"].toString().toStdString(),
            shelf.folder() + "/长路  行者.txt");
  ASSERT_EQ(shelf.Download(book).exitCode, 0);  // merges the files it left
  EXPECT_EQ(book.ChapterRequests(), 12);
  // Another format is another book: every chapter is fetched for it.
  ASSERT_EQ(shelf.Download(book, {"--format", "epub"}).exitCode, 0);
  EXPECT_EQ(book.ChapterRequests(), 16);
}

// A text book edited since its merge: the chapter that changed is fetched
// again, the others are taken from the book; the edit does not survive in a
// chapter it would have broken.
TEST(UpdateCli, AChapterChangedInTheBookIsFetchedAgain) {
  Shelved shelf;
  CliBook book(Chapters(1, 3));
  ASSERT_EQ(shelf.Download(book).exitCode, 0);
  const std::string path = shelf.folder() + "/长路  行者.txt";
  std::string bytes = *storage::ReadFileBytes(path);
  const std::size_t at = bytes.find(text::ToGbk("第2章第2行"));
  ASSERT_NE(at, std::string::npos);
  bytes[at] = 'y';
  ASSERT_TRUE(storage::WriteFileAtomically(path, bytes));
  book.Grow(Chapters(4, 4));
  const QJsonObject done = shelf.Json(book, {"update"})["books"][0].toObject();
  EXPECT_EQ(done["new"].toInt(), 1);
  EXPECT_EQ(done["fetched"].toInt(), 2);
  EXPECT_EQ(book.ChapterRequests(), 5);
  EXPECT_EQ(storage::ReadFileBytes(path), book.TextBook());
}

// A scan of the folder of a book the shelf knows leaves what it knows: the
// next update takes the merged chapters from the book, and the book keeps
// its script.
TEST(UpdateCli, AScanKeepsWhatTheShelfKnowsAndTheBookItsScript) {
  Shelved shelf;
  CliBook book(
      std::vector<CliChapter>{{"第1章 头发", "头发白了。\r\n"}, {"第2章 发展", "经济发展。\r\n"}});
  ASSERT_EQ(shelf.Download(book, {"--convert", "s2t"}).exitCode, 0);
  // An index beside the book (its chapter files gone), then a scan.
  ASSERT_EQ(shelf.Download(book, {"--no-merge"}).exitCode, 0);
  for (const QString& name : QDir(QString::fromStdString(shelf.folder())).entryList({"【*"})) {
    ASSERT_TRUE(QDir(QString::fromStdString(shelf.folder())).remove(name));
  }
  const testsupport::RunResult scanned =
      shelf.Cli(book, {"shelf", "scan", QString::fromStdString(shelf.folder())});
  ASSERT_EQ(scanned.exitCode, 0) << scanned.err;
  EXPECT_EQ(scanned.out, "1\t长路\t行者\n");
  const int before = book.ChapterRequests();
  book.Grow({{"第3章 头发", "头发又长了。\r\n"}});
  const QJsonObject done = shelf.Json(book, {"update"})["books"][0].toObject();
  EXPECT_EQ(done["new"].toInt(), 1);
  EXPECT_EQ(done["fetched"].toInt(), 1);
  EXPECT_EQ(book.ChapterRequests(), before + 1);
  EXPECT_EQ(text::FromGbk(*storage::ReadFileBytes(shelf.folder() + "/长路  行者.txt")),
            "第1章 頭髮\r\n頭髮白了。\r\n\r\n\r\n第2章 發展\r\n經濟發展。\r\n\r\n\r\n"
            "第3章 頭髮\r\n頭髮又長了。\r\n\r\n\r\n");
}

// What a merge killed half-way left beside the book goes with the next run
// of that book; another book's stays.
TEST(UpdateCli, TheTemporaryFilesOfAKilledMergeGo) {
  Shelved shelf;
  CliBook book(Chapters(1, 2));
  ASSERT_EQ(shelf.Download(book).exitCode, 0);
  const std::string left = shelf.folder() + "/长路  行者.txt.q8w7e6r5";
  const std::string others = shelf.folder() + "/短歌  行者.txt.q8w7e6r5";
  for (const std::string& path : {left, others}) {
    ASSERT_TRUE(storage::WriteFileAtomically(path, "半本"));
    const timespec old[2] = {{::time(nullptr) - 600, 0}, {::time(nullptr) - 600, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), old, 0), 0);
  }
  book.Grow(Chapters(3, 3));
  ASSERT_EQ(shelf.Cli(book, {"update"}).exitCode, 0);
  EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(left)));
  EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(others)));
}

TEST(UpdateCli, BooksThatCannotBeCheckedAreNamedAndTheOthersUpdated) {
  Shelved shelf;
  CliBook book(Chapters(1, 2));
  ASSERT_EQ(shelf.Download(book).exitCode, 0);
  book.Grow(Chapters(3, 3));
  const testsupport::RunResult run = shelf.Cli(book, {"--json", "update", "1", "9"});
  EXPECT_EQ(run.exitCode, 1);
  const QJsonArray books =
      QJsonDocument::fromJson(QByteArray::fromStdString(run.out)).object()["books"].toArray();
  ASSERT_EQ(books.size(), 2);
  EXPECT_EQ(books[0]["fetched"].toInt(), 1);
  EXPECT_TRUE(books[0]["error"].isNull());
  EXPECT_EQ(books[1]["id"].toInt(), 9);
  EXPECT_EQ(books[1]["error"].toString(), "no book 9 on the shelf");

  // The site gone: the book is not checked, and says why.
  book.site().Serve("/book/", testsupport::Route{.status = 404});
  const testsupport::RunResult gone = shelf.Cli(book, {"update"});
  EXPECT_EQ(gone.exitCode, 1);
  EXPECT_NE(gone.err.find("tovi-cli: update: book 1 长路: "), std::string::npos) << gone.err;
  EXPECT_EQ(shelf.Cli(book, {"update", "x"}).exitCode, 2);
}

// Two books on two hosts, downloaded into one folder, whose chapters have
// the same names: updated at once, each book gets its own chapters.
TEST(UpdateCli, BooksUpdatedAtOnceIntoOneFolderKeepTheirOwnChapters) {
  Shelved shelf;
  QDir(shelf.dir.path()).mkpath("sources");
  const auto chapters = [](const std::string& tag, int from, int to) {
    std::vector<CliChapter> made;
    for (int k = from; k <= to; ++k) {
      made.push_back({"第" + std::to_string(k) + "章", tag + "第" + std::to_string(k) + "章正文"});
    }
    return made;
  };
  std::vector<std::unique_ptr<CliBook>> books;
  for (const std::string tag : {"甲书", "乙书"}) {
    books.push_back(std::make_unique<CliBook>(chapters(tag, 1, 2)));
    const std::string key = books.size() == 1 ? "book-a" : "book-b";
    ASSERT_TRUE(storage::WriteFileAtomically(
        shelf.dir.filePath(QString::fromStdString("sources/" + key + ".json")).toStdString(),
        "{\"key\": \"" + key + "\", \"name\": \"" + tag + "\", \"host\": \"" +
            books.back()->site().Host() +
            "\", \"search\": {\"path\": \"/s?q={query}\", \"rows\": \"li\", \"name\": "
            "\"a\", \"author\": \"span\", \"link\": \"a@href\"}, \"chapters\": {\"rows\": "
            "\"dd\", \"name\": \"a\", \"link\": \"a@href\"}, \"text\": {\"content\": "
            "\"#chaptercontent\"}}"));
    const testsupport::RunResult run =
        shelf.Cli(*books.back(), {"download", QString::fromStdString(key),
                                  QString::fromStdString(books.back()->Link()), "--name",
                                  QString::fromStdString(tag), "--author", "某", "--dir",
                                  QString::fromStdString(shelf.folder())});
    ASSERT_EQ(run.exitCode, 0) << run.err;
  }
  books[0]->Grow(chapters("甲书", 3, 12));
  books[1]->Grow(chapters("乙书", 3, 12));
  const testsupport::RunResult run = shelf.Cli(*books[0], {"--json", "update", "all"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const QJsonArray updated =
      QJsonDocument::fromJson(QByteArray::fromStdString(run.out)).object()["books"].toArray();
  ASSERT_EQ(updated.size(), 2);
  for (int b = 0; b < 2; ++b) {
    EXPECT_EQ(updated[b]["fetched"].toInt(), 10);
    EXPECT_TRUE(updated[b]["failed"].toArray().isEmpty());
    const std::string tag = b == 0 ? "甲书" : "乙书";
    const std::string other = b == 0 ? "乙书" : "甲书";
    const std::string text =
        text::FromGbk(*storage::ReadFileBytes(shelf.folder() + "/" + tag + "  某.txt"));
    for (int k = 1; k <= 12; ++k) {
      EXPECT_NE(text.find(tag + "第" + std::to_string(k) + "章正文"), std::string::npos) << k;
    }
    EXPECT_EQ(text.find(other), std::string::npos);
  }
}

// Two processes at once on one book: the second is refused while the first
// downloads, and the first finishes its book whole.
TEST(UpdateCli, OneBookIsWrittenByOneProcessAtATime) {
  Shelved shelf;
  CliBook book(Chapters(1, 3));
  ASSERT_EQ(shelf.Download(book).exitCode, 0);
  book.Grow(Chapters(4, 6));
  // The first process waits on the new chapters until the others are done.
  const auto gate = std::make_shared<testsupport::Gate>();
  book.Hold(gate);
  QProcess first;
  first.start(TOVI_CLI_PATH,
              {"--cacert", QString::fromStdString(testsupport::GetTestCertificates().caFile),
               "--host", QString::fromStdString("1=" + book.site().Host()), "--settings",
               QString::fromStdString(shelf.settings()), "--json", "update"});
  ASSERT_TRUE(
      testsupport::WaitFor([&] { return book.ChapterRequests() > 3; }, std::chrono::seconds(60)));
  const testsupport::RunResult second = shelf.Cli(book, {"--json", "update", "1"});
  EXPECT_EQ(second.exitCode, 1);
  EXPECT_NE(second.out.find("正在别处下载或整合"), std::string::npos) << second.out;
  const testsupport::CliRun download = shelf.Download(book);
  EXPECT_EQ(download.exitCode, 1);
  EXPECT_NE(download.Said().find("正在别处下载或整合"), std::string::npos) << download.Said();

  gate->Open();
  ASSERT_TRUE(first.waitForFinished(60000));
  EXPECT_EQ(first.exitCode(), 0) << first.readAllStandardError().toStdString();
  EXPECT_EQ(storage::ReadFileBytes(shelf.folder() + "/长路  行者.txt"), book.TextBook());
  // Its lock went with it: the book can be updated again.
  EXPECT_EQ(shelf.Cli(book, {"update"}).exitCode, 0);
}

}  // namespace
