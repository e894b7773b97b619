// A real full disk under every file the program writes: the settings file,
// a book's chapter index, its chapter files, the text book and the EPUB
// book. A write that cannot finish leaves the file that was there before as
// it was, leaves no temporary file behind, and says so: exit status 1 with
// the path and the system's reason, or the chapter reported as failed.

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "storage/file_io.h"
#include "support/cli_book.h"
#include "support/small_disk.h"
#include "text/text_ops.h"

namespace {

using testsupport::CliBook;
using testsupport::CliChapter;
using testsupport::CliRun;
using testsupport::RunCliDownload;
using testsupport::SmallDisk;

// Every regular file in `folder` but the disk's filler, with its size and
// checksum.
std::map<std::string, std::string> FilesIn(const std::string& folder) {
  std::map<std::string, std::string> files;
  for (const QString& name :
       QDir(QString::fromStdString(folder)).entryList(QDir::Files | QDir::Hidden | QDir::System)) {
    if (name == ".filler") continue;
    const auto bytes = storage::ReadFileBytes(folder + "/" + name.toStdString());
    files[name.toStdString()] =
        bytes ? std::to_string(bytes->size()) + " " + storage::Sha256Hex(*bytes) : "unreadable";
  }
  return files;
}

std::vector<std::string> SortedLines(const std::string& path) {
  std::vector<std::string> lines = text::Split(storage::ReadFileBytes(path).value_or(""), "\r\n");
  std::sort(lines.begin(), lines.end());
  return lines;
}

// Chapters of about `bytes` bytes each in GB18030, of text that does not
// compress much (an EPUB of them is about as large as the text book).
std::vector<CliChapter> LargeChapters(int count, std::size_t bytes) {
  std::mt19937 random(7);
  std::vector<CliChapter> chapters;
  for (int k = 1; k <= count; ++k) {
    std::string text;
    while (text.size() < bytes / 2 * 3) {
      const char32_t c = 0x4E00 + random() % 0x5000;  // a CJK ideograph: 3 bytes in UTF-8
      text += static_cast<char>(0xE0 | (c >> 12));
      text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      text += static_cast<char>(0x80 | (c & 0x3F));
    }
    chapters.push_back({"第" + std::to_string(k) + "章", text});
  }
  return chapters;
}

#define NEED_SMALL_DISK(disk) \
  if (!(disk).mounted()) GTEST_SKIP() << (disk).why()

TEST(FullDisk, SettingsFileStaysWhole) {
  SmallDisk disk(64 * 1024);
  NEED_SMALL_DISK(disk);
  const std::string settings = disk.Path("data.ini");
  const std::string bytes = "[下载]\r\n路径=/home/书\r\n[主机]\r\n书源一=a.example.org\r\n";
  ASSERT_TRUE(storage::WriteFileAtomically(settings, bytes));
  disk.Fill();
  QProcess process;
  process.start(TOVI_CLI_PATH, {"--settings", QString::fromStdString(settings), "hosts", "set",
                                "2", "b.example.org"});
  ASSERT_TRUE(process.waitForFinished(60000));
  EXPECT_EQ(process.exitCode(), 1);
  const std::string err = process.readAllStandardError().toStdString();
  EXPECT_NE(err.find("cannot write " + settings), std::string::npos) << err;
  EXPECT_NE(err.find("No space left on device"), std::string::npos) << err;
  EXPECT_EQ(FilesIn(disk.Root()), (std::map<std::string, std::string>{
                                     {"data.ini", std::to_string(bytes.size()) + " " +
                                                      storage::Sha256Hex(bytes)}}));
}

// A shelf on a full disk: a download keeps its book and says why it is not
// on the shelf; the shelf stays as it was, and still lists.
TEST(FullDisk, AShelfThatCannotBeWrittenSaysWhyAndStillLists) {
  SmallDisk disk(256 * 1024);
  NEED_SMALL_DISK(disk);
  const std::string settings = disk.Path("data.ini");
  const std::string shelf = disk.Path("library.db");
  ASSERT_TRUE(storage::WriteFileAtomically(settings, "[下载]\r\n"));
  QTemporaryDir books;
  CliBook first(LargeChapters(2, 1000), "/first/");
  CliRun run = RunCliDownload(first, "星河", "某", books.path().toStdString(), settings);
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const std::optional<std::string> before = storage::ReadFileBytes(shelf);
  ASSERT_TRUE(before);

  disk.Fill();
  CliBook second(LargeChapters(2, 1000), "/second/");
  run = RunCliDownload(second, "山海", "某", books.path().toStdString(), settings);
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.err.find("tovi-cli: the book is not on the shelf " + shelf +
                         ": No space left on device\n"),
            std::string::npos)
      << run.err;
  EXPECT_TRUE(QFileInfo::exists(books.filePath("山海  某.txt")));
  EXPECT_EQ(storage::ReadFileBytes(shelf), before);
  QProcess list;
  list.start(TOVI_CLI_PATH, {"--settings", QString::fromStdString(settings), "shelf"});
  ASSERT_TRUE(list.waitForFinished(60000));
  EXPECT_EQ(list.exitCode(), 0) << list.readAllStandardError().toStdString();
  EXPECT_TRUE(list.readAllStandardOutput().startsWith("1\t星河\t某\t1\t2/2\t0\t"));
}

// The index is written before any chapter is fetched: when it cannot be,
// nothing is fetched and the index an earlier run wrote stays.
TEST(FullDisk, AnIndexThatCannotBeWrittenStopsTheDownloadFirst) {
  SmallDisk disk(256 * 1024);
  NEED_SMALL_DISK(disk);
  QTemporaryDir settings;
  CliBook book(LargeChapters(3, 1000));
  CliRun run = RunCliDownload(book, "星河", "某", disk.Root(), settings.filePath("data.ini").toStdString(),
                              {"--no-merge"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const auto before = FilesIn(disk.Root());
  ASSERT_EQ(before.size(), 4u);  // the index and three chapters
  book.site().ClearRequests();

  disk.Fill();
  run = RunCliDownload(book, "星河", "某", disk.Root(), settings.filePath("data.ini").toStdString(),
                       {"--fresh"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.Said().find("无法写入章节索引，下载没有开始"), std::string::npos) << run.Said();
  EXPECT_NE(run.Said().find("No space left on device"), std::string::npos) << run.Said();
  EXPECT_EQ(book.ChapterRequests(), 0);
  EXPECT_EQ(FilesIn(disk.Root()), before);
}

// Chapters that cannot be written are failed chapters: reported by number,
// and no cut file is left under a chapter's name.
TEST(FullDisk, ChaptersThatDoNotFitAreReportedAsFailed) {
  SmallDisk disk(128 * 1024);
  NEED_SMALL_DISK(disk);
  QTemporaryDir settings;
  CliBook book(LargeChapters(12, 8000));
  disk.Fill(40 * 1024);
  const CliRun run = RunCliDownload(book, "星河", "某", disk.Root(),
                                    settings.filePath("data.ini").toStdString(), {"--no-merge"});
  ASSERT_TRUE(run.finished);
  const QJsonArray failed = run.json["failed"].toArray();
  EXPECT_FALSE(failed.isEmpty()) << run.err;
  EXPECT_LT(failed.size(), 12) << run.err;
  const auto files = FilesIn(disk.Root());
  for (int k = 1; k <= 12; ++k) {
    const std::string name = "【" + std::to_string(k) + "】第" + std::to_string(k) + "章.txt";
    const auto it = files.find(name);
    if (failed.contains(k)) {
      EXPECT_EQ(it, files.end()) << name;
    } else {
      ASSERT_NE(it, files.end()) << name;
      const std::string text = text::ToGbk(book.chapters()[k - 1].text);
      EXPECT_EQ(it->second, std::to_string(text.size()) + " " + storage::Sha256Hex(text)) << name;
    }
  }
  for (const auto& [name, bytes] : files) {
    EXPECT_TRUE(name.ends_with(".txt") || name.ends_with(".ini")) << "left behind: " << name;
  }
}

// A book that does not fit is not written: the book an earlier run wrote,
// the chapter files and the index all stay, and the reason is said.
TEST(FullDisk, ABookThatDoesNotFitLeavesEverythingAsItWas) {
  for (const char* format : {"txt", "epub"}) {
    SCOPED_TRACE(format);
    SmallDisk disk(512 * 1024);
    NEED_SMALL_DISK(disk);
    QTemporaryDir settings;
    const std::string data = settings.filePath("data.ini").toStdString();
    CliBook book(LargeChapters(10, 8000));
    CliRun run = RunCliDownload(book, "星河", "某", disk.Root(), data, {"--format", format});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    run = RunCliDownload(book, "星河", "某", disk.Root(), data,
                         {"--format", format, "--no-merge", "--fresh"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    auto before = FilesIn(disk.Root());
    ASSERT_EQ(before.size(), 12u);  // the book, the index and ten chapters
    // The index is written anew before the merge (its records then in
    // chapter order, not in the order the chapters arrived): the same lines.
    const std::string index = disk.Path("星河  某.ini");
    const std::vector<std::string> indexLines = SortedLines(index);
    before.erase("星河  某.ini");

    disk.Fill(16 * 1024);
    run = RunCliDownload(book, "星河", "某", disk.Root(), data, {"--format", format});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.json["book"].toString(), "");
    EXPECT_NE(run.Said().find("No space left on device"), std::string::npos) << run.Said();
    EXPECT_EQ(SortedLines(index), indexLines);
    auto after = FilesIn(disk.Root());
    after.erase("星河  某.ini");
    EXPECT_EQ(after, before);
  }
}

}  // namespace
