// What a download does to the files around it: the settings file, another
// book's files, files that happen to have this book's names, links and
// special files planted where its files go. Whatever stands there, the
// download writes its book whole under a name it reports, and leaves every
// file it did not write as it was: never replaced, never written through,
// never deleted.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QTemporaryDir>
#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "storage/file_io.h"
#include "support/cli_book.h"

namespace {

using testsupport::CliBook;
using testsupport::CliChapter;
using testsupport::CliRun;
using testsupport::RunCliDownload;

// What stands at a path, without following a link: a file's bytes (a
// large one's size and identity), a link's target, or the kind of thing it
// is.
std::string WhatStands(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return "nothing";
  if (S_ISLNK(st.st_mode))
    return "link to " + QFile::symLinkTarget(QString::fromStdString(path)).toStdString();
  if (S_ISFIFO(st.st_mode)) return "fifo";
  if (S_ISDIR(st.st_mode)) return "folder";
  const std::string file = "file " + std::to_string(st.st_mode & 0777);
  if (st.st_size > (1 << 20)) {
    return file + ", " + std::to_string(st.st_size) + " bytes, inode " + std::to_string(st.st_ino) +
           ", changed " + std::to_string(st.st_mtim.tv_sec) + "." +
           std::to_string(st.st_mtim.tv_nsec);
  }
  return file + ": " + storage::ReadFileBytes(path).value_or("(unreadable)");
}

// Every name in `folder`, links and special files included.
std::vector<std::string> NamesIn(const std::string& folder) {
  std::vector<std::string> names;
  for (const QString& name :
       QDir(QString::fromStdString(folder))
           .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                      QDir::Name)) {
    names.push_back(name.toStdString());
  }
  return names;
}

std::vector<CliChapter> Chapters(const std::vector<std::string>& names, const std::string& mark) {
  std::vector<CliChapter> chapters;
  for (std::size_t k = 1; k <= names.size(); ++k) {
    chapters.push_back({names[k - 1], mark + "的第" + std::to_string(k) + "章\r\n第二行"});
  }
  return chapters;
}

// One download into a folder where something already stands.
struct Place {
  std::string folder;             // the download folder
  std::string settings;           // the settings file tovi-cli is given
  std::string outside;            // a folder beside it, for what links point to
  std::vector<std::string> kept;  // paths that must stay as they are
};

struct Row {
  const char* name;
  std::string book;
  std::string author;
  std::vector<std::string> chapters;
  // Puts what stands in the folder before the download, and names what
  // must stay; may run downloads of its own.
  std::function<void(Place&, CliBook& ours)> plant;
  std::vector<bool> merges = {true};   // the downloads, in turn
  std::vector<std::string> says = {};  // what the last download's messages must hold
};

void WriteFile(const std::string& path, const std::string& bytes) {
  ASSERT_TRUE(storage::WriteFileAtomically(path, bytes)) << path;
}

// Everything in the folder now must stay.
void KeepAll(Place& place) {
  for (const std::string& name : NamesIn(place.folder)) {
    place.kept.push_back(place.folder + "/" + name);
  }
}

const std::vector<Row>& Rows() {
  static const std::vector<Row> rows = {
      {"a book whose index would be named like the settings file",
       "data",
       ".",
       {"第一章", "第二章"},
       [](Place& place, CliBook&) {
         place.settings = place.folder + "/data.ini";
         WriteFile(place.settings,
                   "[下载]\r\n路径=" + place.folder + "\r\n[主机]\r\n书源二=b.example.org\r\n");
         place.kept.push_back(place.settings);
       },
       {false, true}},
      {"a book named like its own chapter file",
       "【1】第一",
       "章",
       {"第一  章", "第二章"},
       [](Place&, CliBook&) {},
       {false, true}},
      {"another book's chapter files under this book's chapter names",
       "乙书",
       "乙",
       {"同名", "别的"},
       [](Place& place, CliBook&) {
         CliBook other(Chapters({"同名", "其二"}, "甲书"), "/other/");
         const CliRun run =
             RunCliDownload(other, "甲书", "甲", place.folder, place.settings, {"--no-merge"});
         ASSERT_EQ(run.exitCode, 0) << run.err;
         KeepAll(place);
       }},
      {"another book of the same name and author, its index read-only",
       "山海",
       "某",
       {"第一章", "第二章"},
       [](Place& place, CliBook&) {
         CliBook other(Chapters({"第一章", "第二章"}, "别的山海"), "/other/");
         const CliRun run =
             RunCliDownload(other, "山海", "某", place.folder, place.settings, {"--no-merge"});
         ASSERT_EQ(run.exitCode, 0) << run.err;
         ASSERT_EQ(::chmod((place.folder + "/山海  某.ini").c_str(), 0444), 0);
         KeepAll(place);
       }},
      {"another book of the same name and author, merged",
       "山海",
       "某",
       {"第一章", "第二章"},
       [](Place& place, CliBook&) {
         CliBook other(Chapters({"第一章", "第二章"}, "别的山海"), "/other/");
         const CliRun run = RunCliDownload(other, "山海", "某", place.folder, place.settings);
         ASSERT_EQ(run.exitCode, 0) << run.err;
         KeepAll(place);
       }},
      {"this book's index grown past what an index may be (20 GB, sparse)",
       "星河",
       "某",
       {"第一章", "第二章"},
       [](Place& place, CliBook& ours) {
         const CliRun run =
             RunCliDownload(ours, "星河", "某", place.folder, place.settings, {"--no-merge"});
         ASSERT_EQ(run.exitCode, 0) << run.err;
         ASSERT_EQ(::truncate((place.folder + "/星河  某.ini").c_str(), 20LL << 30), 0);
         KeepAll(place);
       },
       {true},
       {"这个索引文件无法读取，原样保留，本书另用新的索引：",
        "/星河  某.ini\nFile too large (more than 64 MiB)"}},
      {"links at the book, the index and a chapter",
       "星河",
       "某",
       {"第一章", "第二章"},
       [](Place& place, CliBook&) {
         const std::string victim = place.outside + "/victim";
         WriteFile(victim, "not to be written");
         for (const char* name : {"星河  某.txt", "星河  某.ini", "【1】第一章.txt"}) {
           const std::string link = place.folder + "/" + name;
           ASSERT_EQ(::symlink(victim.c_str(), link.c_str()), 0);
           place.kept.push_back(link);
         }
         ASSERT_EQ(::symlink(place.outside.c_str(), (place.folder + "/【2】第二章.txt").c_str()),
                   0);
         place.kept.push_back(place.folder + "/【2】第二章.txt");
         place.kept.push_back(victim);
       }},
      {"a FIFO and a folder at chapters' names",
       "星河",
       "某",
       {"第一章", "第二章"},
       [](Place& place, CliBook&) {
         ASSERT_EQ(::mkfifo((place.folder + "/【1】第一章.txt").c_str(), 0644), 0);
         ASSERT_TRUE(QDir().mkdir(QString::fromStdString(place.folder + "/【2】第二章.txt")));
         KeepAll(place);
       }},
      {"a link to /dev/zero and a FIFO where resumed chapters were",
       "星河",
       "某",
       {"第一章", "第二章", "第三章"},
       [](Place& place, CliBook& ours) {
         const CliRun run =
             RunCliDownload(ours, "星河", "某", place.folder, place.settings, {"--no-merge"});
         ASSERT_EQ(run.exitCode, 0) << run.err;
         const std::string first = place.folder + "/【1】第一章.txt";
         const std::string second = place.folder + "/【2】第二章.txt";
         ASSERT_EQ(::unlink(first.c_str()), 0);
         ASSERT_EQ(::symlink("/dev/zero", first.c_str()), 0);
         ASSERT_EQ(::unlink(second.c_str()), 0);
         ASSERT_EQ(::mkfifo(second.c_str(), 0644), 0);
         place.kept = {first, second};
       }},
      {"chapters whose names clean to one name",
       "星河",
       "某",
       {"同/名", "同\\名", "同:名", "同*名"},
       [](Place&, CliBook&) {},
       {false, true}},
  };
  return rows;
}

TEST(DownloadCollisions, TheBookIsWholeAndEveryOtherFileStays) {
  for (const Row& row : Rows()) {
    SCOPED_TRACE(row.name);
    QTemporaryDir root;
    Place place{root.filePath("下载").toStdString(),
                root.filePath("settings/data.ini").toStdString(),
                root.filePath("outside").toStdString(),
                {}};
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(place.folder)));
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(place.outside)));
    ASSERT_TRUE(QDir().mkpath(root.filePath("settings")));
    CliBook book(Chapters(row.chapters, row.book));
    row.plant(place, book);
    if (HasFatalFailure()) return;
    std::map<std::string, std::string> before;
    for (const std::string& path : place.kept) before[path] = WhatStands(path);

    CliRun run;
    for (const bool merge : row.merges) {
      run = RunCliDownload(book, row.book, row.author, place.folder, place.settings,
                           {merge ? "--merge" : "--no-merge"});
      ASSERT_TRUE(run.finished);
      ASSERT_EQ(run.exitCode, 0) << run.err;
      EXPECT_TRUE(run.json["failed"].toArray().isEmpty()) << run.err;
      for (const auto& [path, was] : before) EXPECT_EQ(WhatStands(path), was) << path;
    }
    for (const std::string& piece : row.says) {
      EXPECT_NE(run.Said().find(piece), std::string::npos) << run.Said();
    }

    // The reported book is a file of this book's own, with every chapter.
    const std::string bookPath = run.json["book"].toString().toStdString();
    ASSERT_EQ(QFileInfo(QString::fromStdString(bookPath)).absolutePath().toStdString(),
              place.folder);
    EXPECT_TRUE(WhatStands(bookPath).starts_with("file ")) << WhatStands(bookPath);
    EXPECT_EQ(storage::ReadFileBytes(bookPath, {.followLink = false}), book.TextBook());
    // Its chapter files and index are gone; what was there before stays.
    std::vector<std::string> expected = {
        QFileInfo(QString::fromStdString(bookPath)).fileName().toStdString()};
    for (const auto& [path, was] : before) {
      if (QFileInfo(QString::fromStdString(path)).absolutePath().toStdString() == place.folder) {
        expected.push_back(QFileInfo(QString::fromStdString(path)).fileName().toStdString());
      }
    }
    // The shelf, when the settings file lies in the book's folder.
    if (QFileInfo(QString::fromStdString(place.settings)).absolutePath().toStdString() ==
        place.folder) {
      expected.push_back("library.db");
    }
    std::sort(expected.begin(), expected.end());
    std::vector<std::string> names = NamesIn(place.folder);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, expected);
  }
}

}  // namespace
