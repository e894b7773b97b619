// Reading a whole file: only a regular file, never more than the caller's
// bound, and why not when it is not read.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <string>

#include "storage/file_io.h"

namespace storage {
namespace {

// Builds one of each kind of path ReadFile must tell apart: a 10-byte regular file, a FIFO, a link
// to that file, a sparse file and the folder itself.
TEST(FileRead, ReadsWithinItsBoundsAndSaysWhyNot) {
  QTemporaryDir dir;
  const std::string root = dir.path().toStdString();
  ASSERT_TRUE(WriteFileAtomically(root + "/ten", "0123456789"));
  ASSERT_EQ(::mkfifo((root + "/fifo").c_str(), 0600), 0);
  ASSERT_EQ(::symlink((root + "/ten").c_str(), (root + "/link").c_str()), 0);
  // 20 GB that take no room: read whole, it would take all memory.
  const int fd = ::open((root + "/sparse").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  // 20LL << 30 is 21,474,836,480 bytes; the long long operand keeps the shift from overflowing
  // int.
  ASSERT_EQ(::ftruncate(fd, 20LL << 30), 0);
  ::close(fd);

  // bytes is nullopt when nothing may be returned, and error is empty when the read succeeds;
  // options not named in a case keep their defaults.
  struct Case {
    const char* name;
    std::string path;
    ReadOptions options;
    std::optional<std::string> bytes;
    std::string error;
  } const cases[] = {
      {"as large as allowed", root + "/ten", {.maxSize = 10}, "0123456789", ""},
      {"one byte more",
       root + "/ten",
       {.maxSize = 9},
       std::nullopt,
       "File too large (more than 9 bytes)"},
      {"a sparse file of 20 GB",
       root + "/sparse",
       {.maxSize = 64 << 20},
       std::nullopt,
       "File too large (more than 64 MiB)"},
      {"of the size asked for", root + "/ten", {.exactSize = 10}, "0123456789", ""},
      {"of another size", root + "/ten", {.exactSize = 11}, std::nullopt, "not 11 bytes but 10"},
      {"a link followed", root + "/link", {}, "0123456789", ""},
      {"a link not followed",
       root + "/link",
       {.followLink = false},
       std::nullopt,
       "not a regular file"},
      {"a FIFO, without waiting", root + "/fifo", {}, std::nullopt, "not a regular file"},
      {"a folder", root, {}, std::nullopt, "Is a directory"},
      {"nothing there", root + "/missing", {}, std::nullopt, "No such file or directory"},
  };
  // SCOPED_TRACE tags any failure with the case name, and EXPECT rather than ASSERT lets every
  // case run; the 64 << 20 bound (67,108,864 bytes) is reported in MiB.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ReadResult read = ReadFile(c.path, c.options);
    EXPECT_EQ(read.bytes, c.bytes);
    EXPECT_EQ(read.error, c.error);
  }
}

}  // namespace
}  // namespace storage
