// Records appended to a file: whole and on disk, or not there at all, on a
// real full disk too; never through a link or into a file that is missing.

#include <gtest/gtest.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <string>

#include "storage/file_io.h"
#include "support/small_disk.h"

namespace storage {
namespace {

// A record that does not fit is taken back whole, whatever part of it the
// disk took, and the reason is the system's; with room again it lands.
TEST(AppendToFile, AFullDiskLeavesTheFileAsItWas) {
  testsupport::SmallDisk disk(64 * 1024);
  if (!disk.mounted()) GTEST_SKIP() << disk.why();
  const std::string path = disk.Path("book.ini");
  const std::string before = "[已写]\r\n1=a1b2\r\n";
  ASSERT_TRUE(WriteFileAtomically(path, before));
  disk.Fill();
  // Longer than what is left of the file's last page: part of it is
  // written before the disk refuses the rest.
  const std::string record = "2=" + std::string(3 * 4096, 'c') + "\r\n";
  const WriteResult full = AppendToFile(path, record);
  EXPECT_FALSE(full.ok());
  EXPECT_EQ(full.error, "No space left on device");
  EXPECT_EQ(ReadFileBytes(path), before);

  disk.Unfill();
  EXPECT_TRUE(AppendToFile(path, record).ok());
  EXPECT_TRUE(AppendToFile(path, "3=d4\r\n").ok());
  EXPECT_EQ(ReadFileBytes(path), before + record + "3=d4\r\n");
}

// Only an existing regular file at the path itself takes a record.
TEST(AppendToFile, WritesOnlyIntoAFileThatIsThere) {
  QTemporaryDir dir;
  const std::string root = dir.path().toStdString();
  const std::string file = root + "/book.ini";
  ASSERT_TRUE(WriteFileAtomically(file, "x"));
  ASSERT_EQ(::symlink(file.c_str(), (root + "/link.ini").c_str()), 0);
  for (const std::string& path : {root + "/missing.ini", root + "/link.ini", root}) {
    EXPECT_FALSE(AppendToFile(path, "1=a\r\n").ok()) << path;
  }
  EXPECT_EQ(KindOfPath(root + "/missing.ini"), PathKind::kMissing);
  EXPECT_EQ(ReadFileBytes(file), "x");
}

}  // namespace
}  // namespace storage
