#include <gtest/gtest.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <string>

#include "storage/file_io.h"

namespace storage {
namespace {

// A set of the program's own files answers like SameFile against each: by
// identity for another name of the same file, by path for one not there.
TEST(FileSet, KnowsItsFilesUnderEveryName) {
  QTemporaryDir dir;
  const std::string root = dir.path().toStdString();
  const std::string settings = root + "/data.ini";
  const std::string later = root + "/library.db";  // not there when the set is made
  ASSERT_TRUE(WriteFileAtomically(settings, "x").ok());
  ASSERT_EQ(::link(settings.c_str(), (root + "/hard.ini").c_str()), 0);
  ASSERT_EQ(::symlink(settings.c_str(), (root + "/soft.ini").c_str()), 0);
  ASSERT_TRUE(WriteFileAtomically(root + "/other.txt", "x").ok());
  const FileSet set({settings, later, ""});

  struct Case {
    std::string path;
    bool contained;
  } const cases[] = {
      {settings, true},
      {root + "/./sub/../data.ini", true},
      {root + "/hard.ini", true},
      {root + "/soft.ini", true},
      {later, true},
      {root + "/other.txt", false},
      {root + "/missing.txt", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(set.Contains(c.path), c.contained) << c.path;

  // Made since, and replaced since (a new file under the name): still its.
  ASSERT_TRUE(WriteFileAtomically(later, "y").ok());
  ASSERT_TRUE(WriteFileAtomically(settings, "z").ok());
  EXPECT_TRUE(set.Contains(later));
  EXPECT_TRUE(set.Contains(settings));
  EXPECT_FALSE(FileSet({}).Contains(settings));
}

}  // namespace
}  // namespace storage
