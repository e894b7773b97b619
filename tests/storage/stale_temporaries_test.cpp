// The temporary files a killed write left beside its file are removed by a
// later run; one a live writer holds, one just made, and anything that is
// not such a file of one of the names asked for stay.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QTemporaryDir>
#include <string>

#include "storage/file_io.h"

namespace storage {
namespace {

// Sets the time `path` was last written to an hour ago.
void MakeOld(const std::string& path) {
  const timespec times[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// Sets it to now: written a moment ago, however long the writes since took.
void MakeNew(const std::string& path) {
  const timespec times[2] = {{0, UTIME_NOW}, {0, UTIME_NOW}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

std::vector<std::string> Names(const QTemporaryDir& dir) {
  std::vector<std::string> names;
  for (const QString& name :
       QDir(dir.path())
           .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System | QDir::Hidden,
                      QDir::Name)) {
    names.push_back(name.toStdString());
  }
  return names;
}

TEST(StaleTemporaries, OnlyWhatADeadWriterLeftGoes) {
  QTemporaryDir dir;
  const std::string folder = dir.path().toStdString();
  const auto at = [&](const std::string& name) { return folder + "/" + name; };
  const std::string book = "长路  行者.txt";
  // Left by a killed merge.
  ASSERT_TRUE(WriteFileAtomically(at(book + ".k3j4h5g6"), "半本书"));
  MakeOld(at(book + ".k3j4h5g6"));
  // Just made, not locked yet as far as anyone can tell.
  ASSERT_TRUE(WriteFileAtomically(at(book + ".a1b2c3d4"), "新的"));
  // Of a name not asked for, and not of the temporary form.
  ASSERT_TRUE(WriteFileAtomically(at("别的书.txt.k3j4h5g6"), "别的"));
  ASSERT_TRUE(WriteFileAtomically(at(book + ".K3J4H5G6"), "大写"));
  ASSERT_TRUE(WriteFileAtomically(at(book + ".bak"), "备份"));
  MakeOld(at("别的书.txt.k3j4h5g6"));
  MakeOld(at(book + ".K3J4H5G6"));
  MakeOld(at(book + ".bak"));
  // A link and a folder under a temporary name.
  ASSERT_EQ(::symlink("/etc/hostname", at(book + ".linklink").c_str()), 0);
  MakeOld(at(book + ".linklink"));
  ASSERT_TRUE(QDir().mkdir(QString::fromStdString(at(book + ".folderxx"))));
  MakeOld(at(book + ".folderxx"));
  // A live writer of the same name, its file old: held, so it stays.
  ReplacingFileWriter live(at(book));
  ASSERT_TRUE(live.Write("写到一半"));
  std::string liveTemp;
  for (const std::string& name : Names(dir)) {
    if (name.starts_with(book + ".") && name != book + ".k3j4h5g6" && name != book + ".a1b2c3d4" &&
        name.size() == book.size() + 9 && name != book + ".K3J4H5G6" &&
        name != book + ".linklink" && name != book + ".folderxx") {
      liveTemp = name;
    }
  }
  ASSERT_FALSE(liveTemp.empty());
  MakeOld(at(liveTemp));

  MakeNew(at(book + ".a1b2c3d4"));
  EXPECT_EQ(RemoveStaleTemporaries(folder, {book}), 1);
  const std::vector<std::string> left = Names(dir);
  EXPECT_EQ(std::count(left.begin(), left.end(), book + ".k3j4h5g6"), 0);
  for (const std::string& kept :
       {book + ".a1b2c3d4", std::string("别的书.txt.k3j4h5g6"), book + ".K3J4H5G6", book + ".bak",
        book + ".linklink", book + ".folderxx", liveTemp}) {
    EXPECT_EQ(std::count(left.begin(), left.end(), kept), 1) << kept;
  }
  // The live writer still ends with its file in place.
  ASSERT_TRUE(live.Commit());
  EXPECT_EQ(ReadFileBytes(at(book)), "写到一半");
}

}  // namespace
}  // namespace storage
